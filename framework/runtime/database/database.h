#pragma once
// VDDatabase: one SQLite connection (serialized mode) to one database file.
// A read-write opening makes the file owner-only (0600), sets WAL journal mode
// with full synchronisation (every commit is on the disk when it returns) and
// runs setupSchema() (the settings table; subclasses add theirs).
// Every SQLite failure is logged on the behaviour log and returned as its
// result code; nothing is thrown.
//
// Objects are made through open()/make<T>(), never directly: setupSchema() is
// virtual and must run on the finished object.

#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/concurrency/dispatch_semaphore.h"
#include "platform/values/file_url.h"

namespace valdrin {

// SQLite's result codes the callers look at.
inline constexpr int kSQLiteOK = SQLITE_OK;
inline constexpr int kSQLiteAbort = SQLITE_ABORT;  // a cancelled query
inline constexpr int kSQLiteRow = SQLITE_ROW;
inline constexpr int kSQLiteDone = SQLITE_DONE;

// How long a connection waits for another one's lock before giving up.
inline constexpr int kDatabaseBusyTimeoutMs = 300000;
// Test-only: a number of milliseconds (1 to kDatabaseBusyTimeoutMs) that can
// only shorten that wait, so tests can hold a lock longer than it.
inline constexpr const char* kDatabaseBusyTimeoutVariable = "VALDRIN_TEST_DB_BUSY_TIMEOUT_MS";

class VDDatabase {
 public:
  using Statement = sqlite3_stmt*;
  using BindBlock = std::function<void(Statement)>;
  // Like BindBlock, but answers SQLITE_OK or the code of the bind that failed.
  using CheckedBindBlock = std::function<int(Statement)>;
  using ResultsBlock = std::function<void(Statement)>;
  // Answers whether to go on with the next row.
  using CancellableResultsBlock = std::function<bool(Statement)>;

  virtual ~VDDatabase();
  VDDatabase(const VDDatabase&) = delete;
  VDDatabase& operator=(const VDDatabase&) = delete;

  // Read-write by default; nothing when the connection cannot be made.
  static std::shared_ptr<VDDatabase> open(const vorne::FileURL& url, bool readOnly = false);

  // Makes an object of the subclass T (constructible from its arguments) and
  // opens it; nothing when the opening fails.
  template <class T, class... Args>
  static std::shared_ptr<T> make(const vorne::FileURL& url, bool readOnly, Args&&... args) {
    std::shared_ptr<T> database(new T(std::forward<Args>(args)...));
    if (!database->initialize(url, readOnly)) return nullptr;
    return database;
  }

  const vorne::FileURL& dbURL() const { return url_; }
  // Beside the file: "<name>-wal" and "<name>-shm".
  vorne::FileURL walURL() const;
  vorne::FileURL shmURL() const;
  // The file and its side files together, in mebibytes.
  double totalSizeMB() const;
  bool isReadOnly() const { return readOnly_; }

  // The settings table; true when it exists.
  virtual bool setupSchema();

  // Prepares, binds, steps every row into `results` and finalizes. Answers the
  // step's error code, else the finalize code (0 after a clean run).
  int executeQuery(std::string_view query, const BindBlock& bind, const ResultsBlock& results);
  // The same, but a failed bind stops the statement before its first step and
  // its code is the answer: no row is written with a value missing.
  int executeQueryWithCheckedBind(std::string_view query, const CheckedBindBlock& bind,
                                  const ResultsBlock& results);
  // Like executeQueryWithCheckedBind, for the few fixed statements a
  // connection runs again and again: prepared on the first run and kept,
  // reset, until the object is released. Kept statements run one at a time.
  int executeKeptQuery(std::string_view query, const CheckedBindBlock& bind, const ResultsBlock& results);
  // The results block may stop the rows ("Query canceled"): the answer is
  // then kSQLiteAbort. No statement log on internal builds.
  int executeQueryWithCancellableResults(std::string_view query, const BindBlock& bind,
                                         const CancellableResultsBlock& results);

  // Runs the block between "begin transaction" and "end transaction", or rolls
  // back when it answers false or the commit fails. One transaction at a time
  // per object. Answers the code of the last statement run, so a clean
  // rollback answers 0 as a commit does.
  int transaction(const std::function<bool()>& block);

  std::optional<std::string> readSetting(std::string_view name);
  void setSetting(std::string_view name, std::string_view value);
  void deleteSetting(std::string_view name);
  // Rows of one of the database's own tables: a plain identifier; any other
  // name is refused (0, logged).
  std::uint64_t tableRowCount(std::string_view table);
  std::int64_t lastInsertRowID() const;

  // The connection, for callers that use SQLite's interface directly.
  sqlite3* connection() const { return db_; }

 protected:
  VDDatabase();
  bool initialize(const vorne::FileURL& url, bool readOnly);

 private:
  int run(std::string_view query, const CheckedBindBlock& bind, const CancellableResultsBlock& results,
          bool logStatement, bool keep = false);
  // The kept statement for the text, prepared now when there is none; logs
  // and answers the prepare code when it cannot be prepared.
  int keptStatement(const std::string& text, sqlite3_stmt*& statement);
  void logSQLError() const;

  vorne::FileURL url_{"/"};
  bool readOnly_ = true;
  bool ai_ = false;
  int busyTimeoutMs_ = kDatabaseBusyTimeoutMs;
  vorne::DispatchSemaphore transactionSem_{1};
  sqlite3* db_ = nullptr;
  // Held while a kept statement runs: one statement object cannot be bound
  // and stepped by two threads at once.
  std::mutex keptLock_;
  std::map<std::string, sqlite3_stmt*, std::less<>> kept_;
};

}  // namespace valdrin
