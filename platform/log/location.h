#pragma once
// Inside the library: the folder the log lives in, shared by writers and
// readers, so tests can point both at a temporary folder instead of /var/log.
//
// Layout of the folder:
//   system.log         root writers only (root, 0640)
//   users/             made by root with 01733: every user may create a file,
//                      nobody but root may list the folder or remove another's file
//   users/<uid>.log    a writer whose effective uid is <uid> (that uid, 0600)

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

#include "platform/log/entry.h"
#include "platform/log/reader.h"

namespace vorne::log::internal {

struct LogLocation {
  std::string folder;
};

inline constexpr const char* kSystemLogFileName = "system.log";
inline constexpr const char* kUsersFolderName = "users";

// "/var/log/vorne".
LogLocation systemLocation();

// "<uid>.log".
std::string userLogName(uid_t uid);

// The uid a users' log file name stands for: decimal digits without a leading
// zero, then ".log". Root never writes there, so "0.log" stands for nobody.
std::optional<uid_t> uidFromUserLogName(std::string_view name);

// Opens the file that a writer with effective uid `writer` appends to inside
// `location`, creating what that writer is allowed to create; -1 when the
// entry must be dropped.
int openForAppend(const LogLocation& location, uid_t writer);

// Opens the one file at `path` (its folder must exist) for appending, as the
// test destination: every writer appends to it, whatever its uid.
int openFileForAppend(const std::string& path);

// Stamps and appends one entry as this process (its effective uid) to `location`.
void appendEntry(const LogLocation& location, Entry entry) noexcept;

// system.log merged with every users' log the reader may read, ordered by time.
// Throws ReadError when system.log cannot be read.
ReadResult readLocation(const LogLocation& location, const ReadOptions& options);

}  // namespace vorne::log::internal
