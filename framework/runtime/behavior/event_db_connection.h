#pragma once
// The intake's one connection per process to an event database file, kept
// between submissions: opening it, checking the schema and closing it (with
// its checkpoint) cost a disk flush each, where a submission needs one, its
// own commit.
//
// Before each use the item at the path is checked to be the file the
// connection opened (same device and inode), still a regular file of ours
// with mode 0600, reached without a link, on a mount that can be written.
// Anything else (removed, replaced, handed to another owner, its mode
// loosened, a read-only mount laid over its folder) makes the connection go
// and the file be opened afresh, under the same checks as a first opening. A forked child never uses its parent's
// connection, and a connection that could open the file read-only only is
// not kept.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "framework/runtime/behavior/event_db.h"
#include "platform/values/file_url.h"

namespace valdrin {

class VDEventDbConnection {
 public:
  // Rows older than this many days are purged.
  static constexpr int kRetentionDays = 30;
  // A purge reads the index of insertion times and commits like an insert:
  // it runs when the connection is opened, then at most once an hour or
  // after this many insertions, whichever comes first.
  static constexpr auto kPurgeInterval = std::chrono::hours(1);
  static constexpr std::uint64_t kInsertionsBetweenPurges = 1000;

  // The process's connection for the database file at `url`; one per path,
  // kept for the process's life.
  static VDEventDbConnection& forDatabase(const vorne::FileURL& url);

  // Inserts the event and, when one is due, purges old rows (also when the
  // insertion failed). False when the event was not stored, the database
  // could not be opened included.
  bool addEvent(const BehaviorEvent& event);

  explicit VDEventDbConnection(vorne::FileURL url);
  VDEventDbConnection(const VDEventDbConnection&) = delete;
  VDEventDbConnection& operator=(const VDEventDbConnection&) = delete;

 private:
  struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
  };

  // The identity of the item at the path when it is a regular file of ours
  // with mode 0600 on a writable mount; nothing otherwise.
  std::optional<FileIdentity> currentIdentity() const;
  // The kept connection when it still fits the file, else a fresh one (kept
  // when it can write); null when none can be had.
  std::shared_ptr<VDEventDb> database();
  void forget();
  bool purgeIsDue() const;

  const vorne::FileURL url_;
  std::mutex lock_;
  std::shared_ptr<VDEventDb> database_;
  FileIdentity identity_;
  pid_t owner_ = 0;
  std::optional<std::chrono::steady_clock::time_point> lastPurge_;
  std::uint64_t insertionsSincePurge_ = 0;
};

}  // namespace valdrin
