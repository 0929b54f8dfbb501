#pragma once
// What this run already did to a target. Two findings often share one: an
// agent with two infected bundles, a bundle with several matching files, a
// bundle two checks return. Each finding is still reported, but an action
// whose target this run already handled successfully is recorded as a
// success without acting again: a second unload of the same job, or a
// second deletion of a file already gone, could only fail and turn a clean
// run into a failed one.

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "framework/files/path/path_protocols.h"

namespace valdrin::nesquar {

class HandledTargets {
 public:
  using Action = std::function<void()>;

  // `action`, run only while `key` has not succeeded before in this run.
  Action once(std::string key, Action action);
  // The entry's deletion, run only while neither it nor a folder above it
  // was deleted in this run.
  Action deletion(std::shared_ptr<VDPluginPathProtocol> entry);
  // `removal` of a file at `path` (a job's property list), counted as that
  // file's deletion.
  Action removal(std::string path, Action removal);

  bool deleted(const std::string& path) const;

 private:
  std::set<std::string> done_;
  std::vector<std::string> deletedPaths_;
};

}  // namespace valdrin::nesquar
