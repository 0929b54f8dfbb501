#pragma once
// The folder of the network-preferences store, opened once and then used only
// through its descriptor: no name inside it is ever followed as a symbolic
// link, and nothing but regular files is read or written. Failures set the
// last error (status.h) and return false.

#include <optional>
#include <string>

#include "platform/posix/unique_fd.h"

namespace vorne::netprefs {

class StoreFolder {
 public:
  // Opens the folder at `path` (its last component must not be a link). A
  // missing folder gives an invalid StoreFolder and no error, unless `create`
  // asks to make it (mode 0755; its parent must exist).
  static bool open(const std::string& path, bool create, StoreFolder& folder);

  bool valid() const { return fd_.valid(); }
  const std::string& path() const { return path_; }
  std::string pathOf(const std::string& name) const { return path_ + "/" + name; }

  // The whole regular file `name`; none (and no error) when it is missing.
  bool read(const std::string& name, std::optional<std::string>& bytes) const;
  // Replaces `name` whole or not at all: writes "<name>.new", syncs it, renames
  // it over `name` and syncs the folder. A leftover "<name>.new" of a writer
  // that died is removed first (writers hold the lock, so none is live).
  bool replace(const std::string& name, const std::string& bytes) const;
  // Opens (making it when missing, mode 0644) the regular file `name` for
  // reading and writing: only who may write it may lock through it.
  bool openForLocking(const std::string& name, UniqueFd& fd) const;
  // Whether this process may write the existing file `name` (1003 when not).
  bool checkWritable(const std::string& name) const;

 private:
  std::string path_;
  UniqueFd fd_;
};

// Tests only: called in replace() after the new file is written and synced,
// before the rename, to stand for a writer killed at that moment.
void setBeforeRenameHookForTesting(void (*hook)());

}  // namespace vorne::netprefs
