/*
 * Stores certificates in an SQLite file and guards how that file is reached. open() checks
 * ownership and type of folder and file, creates them if asked, and hands out a KeychainFile only
 * after the application id matches. find(), add() and remove() then each prepare one statement,
 * bind its values in order and turn the SQLite result into a KeychainStatus. The open database
 * handle is the only state they share.
 */
#include "platform/keychain/keychain_file.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

namespace vorne::keychain {
namespace {

// "VKC1": marks an SQLite database as a keychain.
constexpr int kApplicationID = 0x564B4331;
// How long a search waits for another process's lock before it gives up.
constexpr int kBusyTimeoutMilliseconds = 250;

// The UNIQUE on sha256 is what makes add() report a duplicate; no search is made beforehand.
constexpr const char* kSchema =
    "CREATE TABLE certificates (id INTEGER PRIMARY KEY, label TEXT NOT NULL, issuer BLOB NOT NULL, "
    "serial BLOB NOT NULL, subject BLOB NOT NULL, sha1 BLOB NOT NULL, sha256 BLOB NOT NULL UNIQUE, "
    "der BLOB NOT NULL)";

// The low byte is the primary result code, so extended codes map too: 2067, a broken UNIQUE
// constraint, is 0x813, and its low byte 0x13 is SQLITE_CONSTRAINT.
KeychainStatus statusOf(int result) {
  switch (result & 0xFF) {
    case SQLITE_OK:
    case SQLITE_ROW:
    case SQLITE_DONE: return kStatusSuccess;
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return kStatusKeychainLocked;
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT:
    // Our statements are fixed: one that does not compile meets a foreign schema.
    case SQLITE_ERROR: return kStatusInvalidKeychain;
    case SQLITE_READONLY:
    case SQLITE_PERM: return kStatusWritePermission;
    case SQLITE_CONSTRAINT: return kStatusDuplicateItem;
    default: return kStatusIO;
  }
}

// Owns one prepared statement and remembers the first error. Once preparing or binding fails,
// later bind() calls do nothing, so callers can bind everything and check ok() once before
// stepping.
class Statement {
 public:
  Statement(sqlite3* db, const std::string& sql) {
    result_ = sqlite3_prepare_v2(db, sql.c_str(), -1, &statement_, nullptr);
  }
  ~Statement() { sqlite3_finalize(statement_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  bool ok() const { return result_ == SQLITE_OK; }
  int result() const { return result_; }
  sqlite3_stmt* get() const { return statement_; }

  // SQLite numbers parameters from 1, hence the increment before use. SQLITE_TRANSIENT makes
  // SQLite copy the bytes, so the argument need not outlive the call.
  void bind(const std::string& text) {
    if (result_ == SQLITE_OK)
      result_ = sqlite3_bind_text(statement_, ++index_, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  }
  void bind(const vorne::Data& bytes) {
    if (result_ == SQLITE_OK)
      result_ = sqlite3_bind_blob(statement_, ++index_, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
  }

 private:
  sqlite3_stmt* statement_ = nullptr;
  int result_ = SQLITE_OK;
  int index_ = 0;
};

// The WHERE clause is made of fixed fragments only; the values are bound.
std::string whereClause(const CertificateFilter& filter) {
  // "WHERE 1" is true for every row, so each condition can start with AND. An empty filter
  // therefore selects the whole table, for remove() as well as for find().
  std::string clause = " WHERE 1";
  if (filter.label) clause += " AND label = ?";
  if (filter.serial) clause += " AND serial = ?";
  if (filter.issuer) clause += " AND issuer = ?";
  if (filter.sha256) clause += " AND sha256 = ?";
  return clause;
}

// Must test the fields in the same order as whereClause(), since parameters are matched by
// position. With only serial and sha256 set, the clause is " WHERE 1 AND serial = ? AND sha256 =
// ?" and serial has to be bound first.
void bindFilter(Statement& statement, const CertificateFilter& filter) {
  if (filter.label) statement.bind(*filter.label);
  if (filter.serial) statement.bind(*filter.serial);
  if (filter.issuer) statement.bind(*filter.issuer);
  if (filter.sha256) statement.bind(*filter.sha256);
}

// SQLite returns a null pointer for a zero-length blob as well as for NULL; both become empty
// data.
vorne::Data columnBlob(sqlite3_stmt* statement, int column) {
  const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement, column));
  return bytes ? vorne::Data(bytes, bytes + sqlite3_column_bytes(statement, column)) : vorne::Data();
}

// The length is asked for after the text, because fetching the text may convert the value and
// change its byte count.
std::string columnText(sqlite3_stmt* statement, int column) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
  return text ? std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(statement, column))) : std::string();
}

// A login keychain may be group-writable, a system one may not: mode 0664 passes for Login and
// fails for System, while 0646 fails for both.
bool ownedAsPlaceDemands(const struct stat& status, KeychainPlace place) {
  if (place == KeychainPlace::System) return status.st_uid == 0 && (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
  return (status.st_uid == ::geteuid() || status.st_uid == 0) && (status.st_mode & S_IWOTH) == 0;
}

// The folder and file are what their place demands, and neither is a link.
KeychainStatus checkPlace(const std::string& path, KeychainPlace place) {
  const std::string folder = std::filesystem::path(path).parent_path().string();
  struct stat folderStatus {};
  // lstat looks at the link itself, so a linked folder fails the S_ISDIR test below instead of
  // being followed. A bare file name has an empty folder part and counts as no keychain.
  if (folder.empty() || ::lstat(folder.c_str(), &folderStatus) != 0)
    return errno == ENOENT || errno == ENOTDIR || folder.empty() ? kStatusNoSuchKeychain : kStatusIO;
  if (!S_ISDIR(folderStatus.st_mode) || !ownedAsPlaceDemands(folderStatus, place)) return kStatusInvalidKeychain;
  struct stat fileStatus {};
  if (::lstat(path.c_str(), &fileStatus) != 0) return errno == ENOENT ? kStatusNoSuchKeychain : kStatusIO;
  if (!S_ISREG(fileStatus.st_mode) || !ownedAsPlaceDemands(fileStatus, place)) return kStatusInvalidKeychain;
  return kStatusSuccess;
}

KeychainStatus makeFolder(const std::string& path, KeychainPlace place) {
  const std::string folder = std::filesystem::path(path).parent_path().string();
  if (folder.empty()) return kStatusNoSuchKeychain;
  // Only the last folder level is made. One that already exists is accepted here because open()
  // runs checkPlace() again afterwards.
  if (::mkdir(folder.c_str(), place == KeychainPlace::System ? 0755 : 0700) != 0 && errno != EEXIST)
    return errno == ENOENT ? kStatusNoSuchKeychain : kStatusIO;
  return kStatusSuccess;
}

KeychainStatus createKeychain(const std::string& path, KeychainPlace place) {
  // O_EXCL|O_NOFOLLOW: never write through a link someone left in the folder.
  const mode_t mode = place == KeychainPlace::System ? 0644 : 0600;
  // The umask may clear bits of the mode given here, so fchmod sets it again on the open
  // descriptor.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  // EEXIST means another process made the file since the check; the caller's next checkPlace()
  // judges that file.
  if (fd < 0) return errno == EEXIST ? kStatusSuccess : kStatusIO;
  ::fchmod(fd, mode);
  ::close(fd);
  sqlite3* db = nullptr;
  int result = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW, nullptr);
  if (result == SQLITE_OK) {
    const std::string sql = "PRAGMA application_id = " + std::to_string(kApplicationID) + "; " + kSchema;
    result = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
  }
  sqlite3_close(db);
  // A file left without its id or table would be refused as a keychain on every later open, so it
  // is removed.
  if (result != SQLITE_OK) {
    ::unlink(path.c_str());
    return statusOf(result);
  }
  return kStatusSuccess;
}

}  // namespace

KeychainStatus KeychainFile::open(const std::string& path, KeychainPlace place, bool writable, bool create,
                                  std::unique_ptr<KeychainFile>& keychain) {
  // Cleared first, so the caller holds no keychain after any failure.
  keychain.reset();
  KeychainStatus status = checkPlace(path, place);
  if (status == kStatusNoSuchKeychain && create) {
    if ((status = makeFolder(path, place)) != kStatusSuccess) return status;
    // The first check gives the same status for a missing folder and a missing file. Checking
    // again after makeFolder() tells whether the file still has to be created.
    if ((status = checkPlace(path, place)) == kStatusNoSuchKeychain) {
      if ((status = createKeychain(path, place)) != kStatusSuccess) return status;
      status = checkPlace(path, place);
    }
  }
  if (status != kStatusSuccess) return status;

  sqlite3* db = nullptr;
  const int flags = (writable ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY) | SQLITE_OPEN_NOFOLLOW |
                    SQLITE_OPEN_FULLMUTEX;
  int result = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  // Takes ownership before the result is examined, because SQLite usually returns a handle even
  // when opening fails, and that handle must be closed too.
  std::unique_ptr<KeychainFile> opened(new KeychainFile(db));
  if (result != SQLITE_OK) return statusOf(result) == kStatusInvalidKeychain ? kStatusInvalidKeychain : kStatusIO;
  sqlite3_busy_timeout(db, kBusyTimeoutMilliseconds);

  // Opening does not yet read the file, so a file that is no database shows up here. This
  // statement is declared after `opened` and so is finalized first on an early return;
  // sqlite3_close refuses a connection with live statements.
  Statement identity(db, "PRAGMA application_id");
  if (!identity.ok()) return statusOf(identity.result());
  result = sqlite3_step(identity.get());
  if (result != SQLITE_ROW) return statusOf(result);
  if (sqlite3_column_int(identity.get(), 0) != kApplicationID) return kStatusInvalidKeychain;
  keychain = std::move(opened);
  return kStatusSuccess;
}

KeychainFile::~KeychainFile() { sqlite3_close(db_); }

// Appends to `found` without clearing it, which lets a caller collect matches from several
// keychains. Rows read before an error stay in the list.
KeychainStatus KeychainFile::find(const CertificateFilter& filter, std::size_t limit,
                                  std::vector<StoredCertificate>& found) {
  std::string sql = "SELECT label, der FROM certificates" + whereClause(filter) + " ORDER BY id";
  if (limit > 0) sql += " LIMIT " + std::to_string(limit);
  Statement statement(db_, sql);
  bindFilter(statement, filter);
  if (!statement.ok()) return statusOf(statement.result());
  int result = SQLITE_ROW;
  // The loop ends on the first result that is not a row: SQLITE_DONE maps to success, anything
  // else to its error.
  while ((result = sqlite3_step(statement.get())) == SQLITE_ROW)
    found.push_back({columnText(statement.get(), 0), columnBlob(statement.get(), 1)});
  return statusOf(result);
}

KeychainStatus KeychainFile::add(const CertificateFacts& facts, const std::string& label) {
  Statement statement(db_,
                      "INSERT INTO certificates (label, issuer, serial, subject, sha1, sha256, der) "
                      "VALUES (?, ?, ?, ?, ?, ?, ?)");
  // The binds follow the column list of the INSERT; changing one order means changing the other.
  statement.bind(label);
  statement.bind(facts.issuer);
  statement.bind(facts.serial);
  statement.bind(facts.subject);
  statement.bind(facts.sha1);
  statement.bind(facts.sha256);
  statement.bind(facts.der);
  if (!statement.ok()) return statusOf(statement.result());
  return statusOf(sqlite3_step(statement.get()));
}

KeychainStatus KeychainFile::remove(const CertificateFilter& filter, std::size_t& removed) {
  removed = 0;
  Statement statement(db_, "DELETE FROM certificates" + whereClause(filter));
  bindFilter(statement, filter);
  if (!statement.ok()) return statusOf(statement.result());
  const KeychainStatus status = statusOf(sqlite3_step(statement.get()));
  // sqlite3_changes reports on the last completed change of this connection, so it is read only
  // after the DELETE succeeded.
  if (status == kStatusSuccess) removed = static_cast<std::size_t>(sqlite3_changes(db_));
  return status;
}

}  // namespace vorne::keychain
