#include "framework/runtime/database/database_helpers.h"

#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <string>

#include "framework/runtime/logger/logger.h"
#include "platform/posix/unique_fd.h"
#include "platform/values/date.h"

namespace {

void logError(const std::string& message, vorne::log::Privacy privacy = vorne::log::Privacy::Public) {
  valdrinGetBehaviorLog()->write(vorne::log::Type::Error, message, privacy);
}

void logOpenError(int code) { logError("Error opening DB: " + std::to_string(code)); }

// The file SQLite is about to open must be the one we checked: a regular file
// of ours, reached without a link.
bool isOwnRegularFile(const struct stat& status) {
  return S_ISREG(status.st_mode) && status.st_uid == ::geteuid();
}

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

std::int64_t treeSize(const char* path) {
  static thread_local std::int64_t total;
  total = 0;
  const auto add = [](const char*, const struct stat* status, int kind, struct FTW*) -> int {
    if (kind == FTW_F) total += status->st_size;
    return 0;
  };
  if (::nftw(path, add, 16, FTW_PHYS) != 0) return -1;
  return total;
}

}  // namespace

extern "C" {

sqlite3* openDatabase(const char* path, bool readOnly) {
  if (path == nullptr) {
    logOpenError(SQLITE_CANTOPEN);
    return nullptr;
  }
  // Made (0600) and checked by us before SQLite sees the path: the process
  // umask never decides who may read the events, and a link planted in the
  // folder is never followed. No descriptor that could carry a lock is ever
  // opened on the file: closing one would drop the locks of every other
  // connection of this process to it (POSIX record locks belong to the
  // process), and another process could then write under them.
  if (!readOnly) ::mknod(path, S_IFREG | 0600, 0);
  const vorne::UniqueFd file(::open(path, O_PATH | O_NOFOLLOW | O_CLOEXEC));
  struct stat opened {};
  if (!file || ::fstat(file.get(), &opened) != 0) {
    logOpenError(SQLITE_CANTOPEN);
    return nullptr;
  }
  if (!isOwnRegularFile(opened)) {
    logError(std::string("Refusing database that is not a regular file of ours: ") + path,
             vorne::log::Privacy::Private);
    logOpenError(SQLITE_CANTOPEN);
    return nullptr;
  }
  const int flags = (readOnly ? SQLITE_OPEN_READONLY : (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE)) |
                    SQLITE_OPEN_FULLMUTEX;
  sqlite3* db = nullptr;
  const int code = sqlite3_open_v2(path, &db, flags, nullptr);
  if (code != SQLITE_OK) {
    sqlite3_close(db);
    logOpenError(code);
    return nullptr;
  }
  struct stat named {};
  if (::lstat(path, &named) != 0 || !sameFile(named, opened)) {
    sqlite3_close(db);
    logOpenError(SQLITE_CANTOPEN);
    return nullptr;
  }
  return db;
}

bool setDatabasePermissions(const char* path) {
  const std::string name = path != nullptr ? path : "";
  // A path descriptor: it follows no link, blocks on no FIFO, and closing it
  // leaves the process's locks on the file alone.
  const vorne::UniqueFd file(::open(name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (!file) {
    logError("unable to open file to update permissions: " + std::to_string(errno) + ", " + name,
             vorne::log::Privacy::Private);
    return false;
  }
  struct stat status {};
  if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
    const int error = S_ISREG(status.st_mode) ? errno : EINVAL;
    logError("unable to check filesystem permissions on db: " + std::to_string(error) + ", " + name,
             vorne::log::Privacy::Private);
    return false;
  }
  // The descriptor's own file, whatever the path names by now.
  const std::string opened = "/proc/self/fd/" + std::to_string(file.get());
  if ((status.st_mode & 07777) != 0600 && ::chmod(opened.c_str(), 0600) != 0) {
    logError("unable to set filesystem permissions on db: " + std::to_string(errno) + ", " + name,
             vorne::log::Privacy::Private);
    return false;
  }
  return true;
}

bool databaseIsReadOnly(sqlite3* db, const char* name) { return sqlite3_db_readonly(db, name) == 1; }

bool bindStringOrNULL(sqlite3_stmt* statement, int index, const char* text) {
  if (index == 0) return true;
  const int code = text != nullptr ? sqlite3_bind_text(statement, index, text, -1, SQLITE_TRANSIENT)
                                   : sqlite3_bind_null(statement, index);
  return code == SQLITE_OK;
}

const char* getStringFromStatement(sqlite3_stmt* statement, int column) {
  if (sqlite3_column_type(statement, column) == SQLITE_NULL) return nullptr;
  return reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
}

const char* getNonnullStringFromStatement(sqlite3_stmt* statement, int column) {
  const char* text = getStringFromStatement(statement, column);
  return text != nullptr ? text : "";
}

double getDateFromStatement(sqlite3_stmt* statement, int column) {
  const char* text = getStringFromStatement(statement, column);
  if (text == nullptr) return std::nan("");
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, used = 0;
  if (std::sscanf(text, "%4d-%2d-%2d %2d:%2d:%2d%n", &year, &month, &day, &hour, &minute, &second, &used) != 6 ||
      text[used] != '\0' || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 ||
      second > 60 || hour < 0 || minute < 0 || second < 0) {
    return std::nan("");
  }
  std::tm parts{};
  parts.tm_year = year - 1900;
  parts.tm_mon = month - 1;
  parts.tm_mday = day;
  parts.tm_hour = hour;
  parts.tm_min = minute;
  parts.tm_sec = second;
  const std::time_t seconds = ::timegm(&parts);
  // timegm moves an impossible day (31 April) on; such text is no date.
  if (parts.tm_mday != day || parts.tm_mon != month - 1) return std::nan("");
  return static_cast<double>(seconds);
}

double getDateFromStatementInteger(sqlite3_stmt* statement, int column) {
  return static_cast<double>(sqlite3_column_int64(statement, column));
}

int64_t getNumberFromStatement(sqlite3_stmt* statement, int column) { return sqlite3_column_int64(statement, column); }

uint64_t getUnsignedLongLongNumberFromStatement(sqlite3_stmt* statement, int column) {
  return static_cast<uint64_t>(sqlite3_column_int64(statement, column));
}

double convertUnixTimestampToReferenceDateTimestamp(int64_t seconds) {
  const auto date = vorne::dateFromSecondsSince1970(static_cast<double>(seconds));
  if (!date) {
    logError("failed to create NSDate from unix timestamp: " + std::to_string(seconds));
    return std::nan("");
  }
  return vorne::secondsSinceReferenceDate(*date);
}

double getRoundedTimeStampFromDate(double secondsSince1970) { return std::trunc(secondsSince1970); }

int64_t calculateTotalPathSize(const char* path) {
  if (path == nullptr) return -1;
  struct stat status {};
  if (::lstat(path, &status) != 0) return -1;
  if (S_ISDIR(status.st_mode)) return treeSize(path);
  return status.st_size;
}

}  // extern "C"
