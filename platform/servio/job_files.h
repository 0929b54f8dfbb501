#pragma once
// Reading job property lists from the folders servio loads at start. Nothing
// is followed through a symbolic link: a folder is opened component by
// component and each file relative to it, so a link planted in a user's
// LaunchAgents cannot make root read (or run) another user's file.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/posix/unique_fd.h"
#include "platform/values/value.h"

namespace vorne::servio {

// Job property lists larger than this are refused unread.
inline constexpr std::int64_t kMaximumJobFileSize = 1 << 20;

struct JobFile {
  std::string path;
  Value plist;
};

// Who may own the folder's job files: root alone for the system's folders,
// root or the user for a user's folder. Files writable by group or others are
// refused too.
struct FileOwners {
  uid_t user = 0;
  // Only to read a job's label (unload, kill): any owner will do, since
  // nothing of the file is run.
  bool anyOwner = false;
};

// Opens an absolute folder one component at a time, never through a link.
// With `makeMode`, missing components are made (0755, the last one with that
// mode). Sets `error` (an errno value) when it gives no descriptor.
UniqueFd openFolder(const std::string& folder, int& error, std::optional<mode_t> makeMode = std::nullopt);

// Reads every regular file of the folder; each file that cannot be used is
// reported through `refused` (path, reason) and skipped. A folder that does
// not exist gives nothing; one that is a link or unreadable is refused once.
std::vector<JobFile> readJobFolder(const std::string& folder, FileOwners owners,
                                   const std::function<void(const std::string&, const std::string&)>& refused);

// One file, the same rules.
std::optional<Value> readJobFile(int folderFd, const std::string& name, FileOwners owners, std::string& reason);

}  // namespace vorne::servio
