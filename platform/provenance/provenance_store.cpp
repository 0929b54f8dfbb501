/*
 * Keeps provenance entries in a SQLite table, one row per identifier, and decides whether a store
 * file may be read at all. Reading first checks the owner and mode of the file and its folder and
 * yields no store if they fail, while writing creates what is missing and reports failures by
 * throwing. Either way the resulting object owns the connection until it is destroyed, and each
 * lookup or insertion prepares, binds and steps a statement of its own.
 */
#include "platform/provenance/provenance_store.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace vorne::provenance {
namespace {

// IF NOT EXISTS lets a writer reopen a filled store without losing rows. The primary key is what
// makes put replace an entry instead of adding a second one.
constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS provenance (identifier INTEGER PRIMARY KEY, url TEXT NOT NULL, "
    "bundle_id TEXT NOT NULL, team_id TEXT NOT NULL, signing_id TEXT NOT NULL, cdhash TEXT NOT NULL)";

// Mode 0644 passes because 0644 & 0022 is 0; 0664 leaves 0020 and is refused.
bool rootOwnedAndClosed(const struct stat& status) {
  return status.st_uid == 0 && (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Finalizes the prepared statement on every way out, including a throw while binding or stepping.
// sqlite3_close refuses to close a connection that still has unfinalized statements.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) {
    // The destructor does not run when this constructor throws, but SQLite leaves the handle null
    // when preparing fails, so nothing leaks.
    if (sqlite3_prepare_v2(db, sql, -1, &statement_, nullptr) != SQLITE_OK)
      throw StoreError(std::string("provenance store: ") + sqlite3_errmsg(db));
  }
  ~Statement() { sqlite3_finalize(statement_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  sqlite3_stmt* get() const { return statement_; }

 private:
  sqlite3_stmt* statement_ = nullptr;
};

// The text is fetched before its byte count, so the count belongs to the UTF-8 form. Using the
// count keeps any NUL inside the text; an SQL NULL becomes an empty string.
std::string columnText(sqlite3_stmt* statement, int column) {
  const unsigned char* text = sqlite3_column_text(statement, column);
  return text ? std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(sqlite3_column_bytes(statement, column)))
              : std::string();
}

// SQLITE_TRANSIENT makes SQLite take its own copy, so the string need not outlive the call.
void bindText(sqlite3* db, sqlite3_stmt* statement, int index, const std::string& text) {
  if (sqlite3_bind_text(statement, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT) != SQLITE_OK)
    throw StoreError(std::string("provenance store: ") + sqlite3_errmsg(db));
}

}  // namespace

// lstat looks at a symbolic link itself, which then fails the file or folder type test. A bare
// file name has no parent path and is refused.
bool isTrustedStore(const std::string& path) {
  struct stat file {};
  struct stat folder {};
  std::string parent = std::filesystem::path(path).parent_path().string();
  if (parent.empty()) return false;
  return ::lstat(path.c_str(), &file) == 0 && S_ISREG(file.st_mode) && rootOwnedAndClosed(file) &&
         ::lstat(parent.c_str(), &folder) == 0 && S_ISDIR(folder.st_mode) && rootOwnedAndClosed(folder);
}

std::unique_ptr<ProvenanceStore> ProvenanceStore::openForReading(const std::string& path) {
  if (!isTrustedStore(path)) return nullptr;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_FULLMUTEX, nullptr) !=
      SQLITE_OK) {
    // A failed open usually still hands back a connection that must be closed; closing null does
    // nothing.
    sqlite3_close(db);
    return nullptr;
  }
  return std::unique_ptr<ProvenanceStore>(new ProvenanceStore(db));
}

std::unique_ptr<ProvenanceStore> ProvenanceStore::openForWriting(const std::string& path) {
  std::filesystem::path folder = std::filesystem::path(path).parent_path();
  std::error_code error;
  // Only a folder created here gets its mode set, whatever the caller's umask; an existing one
  // keeps its own.
  if (!folder.empty() && !std::filesystem::exists(folder, error)) {
    std::filesystem::create_directories(folder, error);
    if (error) throw StoreError("provenance store: cannot create " + folder.string() + ": " + error.message());
    ::chmod(folder.c_str(), 0755);
  }
  // SQLite creates files with 0644 less the umask: 022 leaves 0644, whereas a caller's 077 would
  // give 0600. The umask belongs to the whole process, so it is put back right after the open.
  mode_t previous = ::umask(022);
  sqlite3* db = nullptr;
  int result = sqlite3_open_v2(path.c_str(), &db,
                               SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_FULLMUTEX,
                               nullptr);
  ::umask(previous);
  if (result != SQLITE_OK) {
    // The message belongs to the connection and must be copied before the close. Without a
    // connection, only the result code can be described.
    std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(result);
    sqlite3_close(db);
    throw StoreError("provenance store: cannot open " + path + ": " + message);
  }
  // The store takes over the connection before the schema runs, so the throw below also closes it.
  std::unique_ptr<ProvenanceStore> store(new ProvenanceStore(db));
  char* message = nullptr;
  if (sqlite3_exec(db, kSchema, nullptr, nullptr, &message) != SQLITE_OK) {
    std::string text = message ? message : "unknown error";
    sqlite3_free(message);
    throw StoreError("provenance store: " + text);
  }
  return store;
}

ProvenanceStore::~ProvenanceStore() { sqlite3_close(db_); }

std::optional<ProvenanceEntry> ProvenanceStore::find(std::uint64_t identifier) const {
  Statement statement(db_,
                      "SELECT url, bundle_id, team_id, signing_id, cdhash FROM provenance WHERE identifier = ?1");
  // The cast keeps the bits: 18446744073709551615 is bound as -1. put casts the same way, so both
  // reach the same row.
  sqlite3_bind_int64(statement.get(), 1, static_cast<sqlite3_int64>(identifier));
  int step = sqlite3_step(statement.get());
  // The primary key allows at most one row, so a single step either finds the entry or ends the
  // search.
  if (step == SQLITE_DONE) return std::nullopt;
  if (step != SQLITE_ROW) throw StoreError(std::string("provenance store: ") + sqlite3_errmsg(db_));
  return ProvenanceEntry{columnText(statement.get(), 0), columnText(statement.get(), 1), columnText(statement.get(), 2),
                         columnText(statement.get(), 3), columnText(statement.get(), 4)};
}

void ProvenanceStore::put(std::uint64_t identifier, const ProvenanceEntry& entry) {
  Statement statement(db_,
                      "INSERT OR REPLACE INTO provenance (identifier, url, bundle_id, team_id, signing_id, cdhash) "
                      "VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
  sqlite3_bind_int64(statement.get(), 1, static_cast<sqlite3_int64>(identifier));
  bindText(db_, statement.get(), 2, entry.url);
  bindText(db_, statement.get(), 3, entry.bundleID);
  bindText(db_, statement.get(), 4, entry.teamID);
  bindText(db_, statement.get(), 5, entry.signingID);
  bindText(db_, statement.get(), 6, entry.cdhash);
  if (sqlite3_step(statement.get()) != SQLITE_DONE) throw StoreError(std::string("provenance store: ") + sqlite3_errmsg(db_));
}

}  // namespace vorne::provenance
