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

#include <optional>
#include <string>
#include <string_view>

#include "platform/log/entry.h"
#include "platform/log/reader.h"
#include "platform/posix/unique_fd.h"

namespace vorne::log::internal {

struct LogLocation {
  std::string folder;
};

inline constexpr const char* kSystemLogFileName = "system.log";
inline constexpr const char* kUsersFolderName = "users";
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
