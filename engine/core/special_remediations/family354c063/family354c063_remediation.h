#pragma once
// Clears out a folder from which the 354c063 family's helper program runs:
// the helper is killed, the folder deleted and made again, empty and
// read-only, so that nothing can be put back into it. Each step is reported
// at once as a family result; actionRecord stays empty.

#include <sys/types.h>

#include <string>

#include "engine/core/remediation/remediation.h"

namespace valdrin::engine {

class Family354c063Remediation : public Remediation {
 public:
  // The detection name every report of this remediation carries.
  static constexpr const char* kFamily = "VORNE.354c063";
  // The names of the helper's executable and folder.
  static constexpr const char* kZoomusFragment = "zoomus";
  static constexpr const char* kOpenerFragment = "opener";
  // Read and search for everyone, write for no one (octal 555).
  static constexpr mode_t kRecreatedMode = 365;

  // needsRemediation is set, and stays set.
  explicit Family354c063Remediation(std::string dirPath);

  const std::string& dirPath() const { return dirPath_; }
  const std::string& family() const { return family_; }

  // Kills the helper (whatever that gives), removes the folder and, only
  // when it was removed, creates it again with kRecreatedMode.
  void remediate() override;

  // Kills the first process whose executable lies inside `folder` when its
  // path names the helper; true when nothing runs from the folder or the
  // kill succeeded. Never kills pid 1 or lower, the engine or its parent.
  bool killHelperProcess(const std::string& folder);
  // Removes `folder` with everything in it, links removed as links, when its
  // path ends in one of the fragments; true when removed.
  bool removeDirectory(const std::string& folder);
  // Creates `folder` (not its parents) with `mode`, never through a link
  // planted at its path or among its parents; true when created.
  bool recreateDirectory(const std::string& folder, mode_t mode);

 private:
  std::string dirPath_;
  std::string family_;
};

}  // namespace valdrin::engine
