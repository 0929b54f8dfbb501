#include "framework/runtime/behavior/event_db_connection.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

namespace valdrin {

namespace {

struct Connections {
  std::mutex lock;
  std::map<std::string, std::unique_ptr<VDEventDbConnection>> byPath;
  // Connections a forked child inherited: never used there and never closed
  // there (closing could checkpoint and remove files under the parent), only
  // kept reachable.
  std::vector<std::shared_ptr<VDEventDb>> inherited;
};

// Kept for the process's life and never destroyed: a host may submit from
// any thread while the process exits.
Connections& connections() {
  static Connections* const all = new Connections;
  return *all;
}

}  // namespace

VDEventDbConnection& VDEventDbConnection::forDatabase(const vorne::FileURL& url) {
  auto& all = connections();
  std::lock_guard guard(all.lock);
  auto& connection = all.byPath[url.path()];
  if (!connection) connection = std::make_unique<VDEventDbConnection>(url);
  return *connection;
}

VDEventDbConnection::VDEventDbConnection(vorne::FileURL url) : url_(std::move(url)) {}

std::optional<VDEventDbConnection::FileIdentity> VDEventDbConnection::currentIdentity() const {
  const std::string path = url_.path();
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode) || (status.st_mode & 07777) != 0600 ||
      status.st_uid != ::geteuid()) {
    return std::nullopt;
  }
  struct statvfs mount {};
  if (::statvfs(path.c_str(), &mount) != 0 || (mount.f_flag & ST_RDONLY) != 0) return std::nullopt;
  return FileIdentity{static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
}

void VDEventDbConnection::forget() {
  if (database_ && owner_ != ::getpid()) {
    auto& all = connections();
    std::lock_guard guard(all.lock);
    all.inherited.push_back(std::move(database_));
  }
  database_.reset();
}

std::shared_ptr<VDEventDb> VDEventDbConnection::database() {
  if (database_) {
    if (owner_ == ::getpid()) {
      if (const auto identity = currentIdentity(); identity && *identity == identity_) return database_;
    }
    forget();
  }
  // Root-only: the events name the user's programs. A folder that is already
  // there (or a missing parent) is left to the opening to judge.
  ::mkdir(url_.deletingLastPathComponent().path().c_str(), 0700);
  auto opened = VDEventDb::open(url_);
  if (!opened || opened->isReadOnly()) return opened;
  const auto identity = currentIdentity();
  if (!identity) return opened;
  // The WAL file stays when the connection closes (at the process's end):
  // the next process neither makes it again nor flushes its folder for it.
  int persist = 1;
  sqlite3_file_control(opened->connection(), "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
  database_ = opened;
  identity_ = *identity;
  owner_ = ::getpid();
  lastPurge_.reset();
  insertionsSincePurge_ = 0;
  return database_;
}

bool VDEventDbConnection::purgeIsDue() const {
  return !lastPurge_ || std::chrono::steady_clock::now() - *lastPurge_ >= kPurgeInterval ||
         insertionsSincePurge_ >= kInsertionsBetweenPurges;
}

bool VDEventDbConnection::addEvent(const BehaviorEvent& event) {
  std::lock_guard guard(lock_);
  const auto db = database();
  if (!db) return false;
  const bool inserted = db->addEvent(event);
  if (db != database_) {
    // Used once: purged as every submission used to be.
    db->purgeEventsOlderThan(kRetentionDays);
    return inserted;
  }
  ++insertionsSincePurge_;
  if (purgeIsDue()) {
    db->purgeEventsOlderThan(kRetentionDays);
    lastPurge_ = std::chrono::steady_clock::now();
    insertionsSincePurge_ = 0;
  }
  return inserted;
}

}  // namespace valdrin
