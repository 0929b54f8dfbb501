#pragma once
// Inside the library: the folder the log lives in, shared by writers and
// readers, so tests can point both at a temporary folder instead of /var/log.
//
// Layout of the folder:
//   system.log         root writers only (root, 0640)
//   users/             made by root with 01733: every user may create a file,
//                      nobody but root may list the folder or remove another's file
//   users/<uid>.log    a writer whose effective uid is <uid> (that uid, 0600)
//   system.log.segments/, users/<uid>.log.segments/
//                      the live writers' segments (segment.h) of that log, made
//                      by its writer (root or <uid>, 0700)

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/log/entry.h"
#include "platform/log/reader.h"
#include "platform/posix/unique_fd.h"

namespace vorne::log::internal {

struct LogLocation {
  std::string folder;
};

inline constexpr const char* kSystemLogFileName = "system.log";
inline constexpr const char* kUsersFolderName = "users";
inline constexpr const char* kUserLogSuffix = ".log";
// A log's segments live in the folder named after it with this added.
inline constexpr const char* kSegmentFolderSuffix = ".segments";

// "/var/log/vorne".
LogLocation systemLocation();

// "<uid>.log".
std::string userLogName(uid_t uid);

// The uid a users' log file name stands for: decimal digits without a leading
// zero, then ".log". Root never writes there, so "0.log" stands for nobody.
std::optional<uid_t> uidFromUserLogName(std::string_view name);

// The uid a users' segment folder name ("<uid>.log.segments") stands for.
std::optional<uid_t> uidFromUserSegmentFolderName(std::string_view name);

// The file a writer appends to: root's `systemName` in the folder (made by
// root when missing, with the users' folder), anyone else's
// "users/<uid><userSuffix>". Each is made when missing, never followed through
// a link, and used only when it is a regular file (in the users' folder: one of
// the writer's with a single name). Shared by the log and the analytics sink.
struct WriterFile {
  UniqueFd parent;  // the folder holding `file`, opened with O_PATH or for reading
  UniqueFd file;    // open for reading and appending; invalid: nothing is written
  std::string name;
};
WriterFile openWriterFile(const LogLocation& location, uid_t writer, std::string_view systemName,
                          std::string_view userSuffix);

// "<uid><userSuffix>".
std::string userFileName(uid_t uid, std::string_view userSuffix);

// The uid a users' file name "<uid><userSuffix>" stands for: decimal digits
// without a leading zero. Root never writes there, so 0 stands for nobody.
std::optional<uid_t> uidFromUserFileName(std::string_view name, std::string_view userSuffix);

// The file `name` of user `uid` in the users' folder open at `users`, open for
// reading, or invalid when it is not one: anyone may plant a file, link or FIFO
// there under any name, so only a regular file with one name that `uid` owns counts.
UniqueFd openUserFileForReading(int users, const std::string& name, uid_t uid);

// Calls `take` with each line of the open file `fd` (the last one also without
// a line break), without the break. Throws ReadError naming `path` when a read fails.
void forEachLine(int fd, const std::string& path, const std::function<void(std::string_view)>& take);

// The names in the folder open at `fd` (which stays open), sorted.
std::vector<std::string> namesIn(int fd);

// Where one writer records its entries.
struct Destination {
  UniqueFd mainLog;   // opened for appending; invalid: entries are dropped
  UniqueFd segments;  // the writer's segment folder; invalid: each entry is appended to mainLog
  std::optional<uid_t> segmentOwner;  // the uid every segment in that folder must belong to
};

// The log a writer with effective uid `writer` appends to inside `location`
// and its segment folder, creating what that writer is allowed to create.
Destination openDestination(const LogLocation& location, uid_t writer);

// The one file at `path` (its folder must exist), as the test destination:
// every writer appends to it whatever its uid, and records in
// "<path>.segments" when that folder is its own.
Destination openFileDestination(const std::string& path, uid_t writer);

// How a writer of appendEntry ends: folding its segment into its log as a
// writer that is done, or leaving it as a killed writer would.
enum class WriterEnd { FoldsSegment, LeavesSegment };

// Stamps and records one entry as a writer that starts, writes and ends in
// this process, with its effective uid, in `location`.
void appendEntry(const LogLocation& location, Entry entry, WriterEnd end = WriterEnd::FoldsSegment) noexcept;

// system.log merged with its segments and every users' log and segment the
// reader may read, ordered by time.
// Throws ReadError when system.log cannot be read.
ReadResult readLocation(const LogLocation& location, const ReadOptions& options);

}  // namespace vorne::log::internal
