#pragma once
// A job's program named through a symbolic link.
//
// The job's executable is its Program path as written, and conditions on its
// path see that path; but a link is no program: what runs is the link's final
// target, so content conditions must read the target, or a job whose Program
// links to a marked binary would escape every content check. The target is
// opened once, when the executable is resolved (read-only, without waiting on
// a FIFO, the target's own name not followed), and held: every content read
// examines that very object, and the executor deletes only that object (by
// device and inode), whatever is swapped in at either path meanwhile.

#include <cstdint>
#include <memory>
#include <string>

#include "framework/files/path/plugin_file.h"
#include "platform/posix/unique_fd.h"

namespace valdrin::dsl {

class LinkedExecutable final : public VDPluginFile {
 public:
  // The entry at `path` when it is a symbolic link whose final target is a
  // regular file; null for anything else (the plain entry then serves).
  static std::shared_ptr<LinkedExecutable> resolve(const std::string& path);

  LinkedExecutable(const std::string& linkPath, std::string targetPath, vorne::UniqueFd target,
                   const VDFileIdentity& identity);

  // The target's real path and identity, as opened.
  const std::string& targetPath() const { return targetPath_; }
  const VDFileIdentity& targetIdentity() const { return identity_; }

  // The held descriptor of the target. Reading through it marks the target
  // as examined: the executor deletes a target only when the conditions that
  // matched its job looked at its content.
  int contentDescriptor() const;
  bool examined() const { return examined_; }
  void clearExamined() { examined_ = false; }

  std::int64_t getSize() override;
  // At most kMaximumContentSize bytes of the held target; larger is an error.
  vorne::Data getContent() override;
  vorne::Data getSHA256() override;

 private:
  std::string targetPath_;
  vorne::UniqueFd target_;
  VDFileIdentity identity_;
  mutable bool examined_ = false;
};

// The entry itself, or its LinkedExecutable when it is a link to a regular
// file (an entry already resolved is returned as it is).
std::shared_ptr<VDPluginPathProtocol> resolvingLinks(const std::shared_ptr<VDPluginPathProtocol>& entry);

}  // namespace valdrin::dsl
