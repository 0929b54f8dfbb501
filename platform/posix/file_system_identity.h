#pragma once
// Acting on the file system as another user, on the calling thread only.

#include <sys/fsuid.h>
#include <sys/types.h>

namespace vorne {

// Acts on the file system as another user on this thread only (the file-system
// ids are per thread), so what is made in a user's folder is that user's and
// nothing there is done with more right than the user has.
class FileSystemIdentity {
 public:
  FileSystemIdentity(uid_t uid, gid_t gid) : uid_(::setfsuid(static_cast<uid_t>(-1))), gid_(::setfsgid(static_cast<gid_t>(-1))) {
    ::setfsgid(gid);
    ::setfsuid(uid);
    // setfsuid answers the previous id: asking again tells whether it took.
    switched_ = static_cast<uid_t>(::setfsuid(uid)) == uid && static_cast<gid_t>(::setfsgid(gid)) == gid;
  }
  ~FileSystemIdentity() {
    ::setfsuid(uid_);
    ::setfsgid(gid_);
  }
  FileSystemIdentity(const FileSystemIdentity&) = delete;
  FileSystemIdentity& operator=(const FileSystemIdentity&) = delete;
  bool switched() const { return switched_; }

 private:
  const uid_t uid_;
  const gid_t gid_;
  bool switched_ = false;
};

}  // namespace vorne
