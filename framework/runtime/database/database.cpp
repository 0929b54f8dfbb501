/*
 * Runs queries, settings and transactions over one SQLite connection. The public query methods
 * adapt their callbacks and hand them to run(), which prepares, binds, steps and releases the
 * statement and logs what fails. Opening keeps a fixed order, because the wait for locks must be
 * in place before the journal mode and the schema touch the file. A semaphore admits one
 * transaction at a time; a mutex guards the kept statements.
 */
#include "framework/runtime/database/database.h"

#include <charconv>
#include <cstdlib>
#include <stdexcept>

#include <unistd.h>

#include "framework/runtime/database/database_helpers.h"
#include "framework/runtime/logger/logger.h"
#include "platform/codesign/integrity.h"

namespace valdrin {

namespace {

using vorne::log::Privacy;
using vorne::log::Type;

void log(Type type, const std::string& message, Privacy privacy = Privacy::Public) {
  valdrinGetBehaviorLog()->write(type, message, privacy);
}

// The whole text must be a number in range: "200" gives 200, while "200ms", "0", "300001" and an
// empty text fall back to the default.
int busyTimeoutMs() {
  const char* text = std::getenv(kDatabaseBusyTimeoutVariable);
  if (text == nullptr) return kDatabaseBusyTimeoutMs;
  int value = 0;
  const char* end = text + std::char_traits<char>::length(text);
  const auto [last, error] = std::from_chars(text, end, value);
  if (error != std::errc() || last != end || value < 1 || value > kDatabaseBusyTimeoutMs) {
    return kDatabaseBusyTimeoutMs;
  }
  return value;
}

// "missing_table" passes, "1a" and "a b" do not. No quote gets through, so a name cannot end the
// quoted identifier it is put into.
bool isPlainIdentifier(std::string_view name) {
  if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
  for (const char c : name) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!letter && !(c >= '0' && c <= '9') && c != '_') return false;
  }
  return true;
}

// SQLite's own busy wait sleeps ever longer, up to 100 ms at a time, so a
// few busy writers keep each other waiting far longer than their
// transactions last. Short, even steps keep the same overall limit.
int waitWhileBusy(void* limit, int count) {
  // The wait is summed from the sleeps below, not read from a clock, so the two must agree: at
  // count 25, twenty sleeps of 1 ms and five of 2 ms make 30 ms. Answering 0 ends the wait with
  // SQLITE_BUSY.
  const int waitedMs = count < 20 ? count : 20 + (count - 20) * 2;
  if (waitedMs >= *static_cast<int*>(limit)) return 0;
  ::usleep(count < 20 ? 1000 : 2000);
  return 1;
}

vorne::FileURL sideFile(const vorne::FileURL& url, const char* suffix) {
  return url.deletingLastPathComponent().appendingPathComponent(url.lastPathComponent() + suffix);
}

}  // namespace

VDDatabase::VDDatabase() = default;

VDDatabase::~VDDatabase() {
  // Kept statements go first: with one still unfinalized, sqlite3_close_v2 would put off the real
  // close.
  for (const auto& [text, statement] : kept_) sqlite3_finalize(statement);
  if (db_ != nullptr) sqlite3_close_v2(db_);
}

std::shared_ptr<VDDatabase> VDDatabase::open(const vorne::FileURL& url, bool readOnly) {
  return make<VDDatabase>(url, readOnly);
}

bool VDDatabase::initialize(const vorne::FileURL& url, bool readOnly) {
  url_ = url;
  ai_ = vorne::integrityCheckAllowance(vorne::kIntegrityAllowInternalPolicies) == 0;
  db_ = openDatabase(url_.path().c_str(), readOnly);
  if (db_ == nullptr) return false;
  if (readOnly) {
    readOnly_ = true;
  } else {
    setDatabasePermissions(url_.path().c_str());
    // SQLite may answer a read-write request with a read-only connection when the file cannot be
    // written, so the connection itself is asked.
    readOnly_ = databaseIsReadOnly(db_, "main");
  }
  busyTimeoutMs_ = busyTimeoutMs();
  sqlite3_busy_handler(db_, waitWhileBusy, &busyTimeoutMs_);
  if (!readOnly_) {
    // The journal mode is stored in the file and needs write access; the synchronous setting
    // belongs to the connection and is given at each opening.
    executeQuery("PRAGMA journal_mode = WAL", nullptr, nullptr);
    // Said rather than assumed from the library's build: a commit is durable
    // when it returns.
    executeQuery("PRAGMA synchronous = FULL", nullptr, nullptr);
    setupSchema();
  }
  return true;
}

vorne::FileURL VDDatabase::walURL() const { return sideFile(url_, "-wal"); }

vorne::FileURL VDDatabase::shmURL() const { return sideFile(url_, "-shm"); }

double VDDatabase::totalSizeMB() const {
  double total = 0;
  for (const auto& file : {url_, walURL(), shmURL()}) {
    const std::int64_t size = calculateTotalPathSize(file.path().c_str());
    // A missing side file gives -1 too; it is logged and left out of the sum.
    if (size < 0) {
      log(Type::Error, "Error calculating db size for file: " + file.text(), Privacy::Private);
      continue;
    }
    total += static_cast<double>(size);
  }
  return total > 0 ? total / 1048576.0 : total;
}

// IF NOT EXISTS lets this run at each read-write opening. The primary key is what makes
// setSetting() replace a value.
bool VDDatabase::setupSchema() {
  if (executeQuery("CREATE TABLE IF NOT EXISTS settings ( name TEXT, value TEXT, PRIMARY KEY (name) )", nullptr,
                   nullptr) == kSQLiteOK) {
    return true;
  }
  log(Type::Error, "VDDatabase failed to initialize.");
  return false;
}

// Reads the connection's latest error, so call it before any further SQLite call, such as the
// finalize after a failed prepare.
void VDDatabase::logSQLError() const {
  log(Type::Error,
      "SQL error '" + std::string(sqlite3_errmsg(db_)) + "' (" + std::to_string(sqlite3_errcode(db_)) + ")",
      Privacy::Private);
}

// The caller must hold keptLock_, which guards the map. The exact text is the key, so a text with
// values written into it would add an entry per value. A failed prepare stores nothing.
int VDDatabase::keptStatement(const std::string& text, sqlite3_stmt*& statement) {
  if (const auto found = kept_.find(text); found != kept_.end()) {
    statement = found->second;
    return SQLITE_OK;
  }
  const int prepared = sqlite3_prepare_v3(db_, text.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr);
  if (prepared != SQLITE_OK) {
    logSQLError();
    log(Type::Error, "Prepare error (" + std::to_string(prepared) + ") on query: " + text, Privacy::Private);
    sqlite3_finalize(statement);
    statement = nullptr;
    return prepared;
  }
  kept_.emplace(text, statement);
  return SQLITE_OK;
}

// A failed prepare or bind returns at once; after that cancellation outranks the step's code, and
// that the release's. Only the first statement in the text runs.
int VDDatabase::run(std::string_view query, const CheckedBindBlock& bind, const CancellableResultsBlock& results,
                    bool logStatement, bool keep) {
  const std::string text(query);
  std::unique_lock<std::mutex> keptGuard;
  sqlite3_stmt* statement = nullptr;
  if (keep) {
    // Held until run() returns, callbacks included. The mutex is not recursive, so a bind or
    // results block must not run a kept query on the same object.
    keptGuard = std::unique_lock(keptLock_);
    if (const int prepared = keptStatement(text, statement); prepared != SQLITE_OK) return prepared;
  } else {
    const int prepared = sqlite3_prepare_v2(db_, text.c_str(), -1, &statement, nullptr);
    if (prepared != SQLITE_OK) {
      logSQLError();
      log(Type::Error, "Prepare error (" + std::to_string(prepared) + ") on query: " + text, Privacy::Private);
      sqlite3_finalize(statement);
      return prepared;
    }
  }
  // A kept statement is reset for its next run, never finalized here.
  const auto release = [keep](sqlite3_stmt* done) {
    if (!keep) return sqlite3_finalize(done);
    const int code = sqlite3_reset(done);
    // A reset leaves the old values bound; cleared, a parameter the next bind skips is NULL.
    sqlite3_clear_bindings(done);
    return code;
  };
  if (bind) {
    const int bound = bind(statement);
    if (bound != SQLITE_OK) {
      log(Type::Error, "Bind error (" + std::to_string(bound) + ") on query: " + text, Privacy::Private);
      release(statement);
      return bound;
    }
  }
  if (logStatement && ai_) {
    // Bound values are paths and hashes: never public.
    if (char* expanded = sqlite3_expanded_sql(statement)) {
      log(Type::Debug, "SQL (db path: " + url_.text() + "): " + expanded, Privacy::Private);
      sqlite3_free(expanded);
    }
  }
  int stepped = SQLITE_DONE;
  bool cancelled = false;
  for (;;) {
    stepped = sqlite3_step(statement);
    if (stepped == SQLITE_ROW) {
      if (results && !results(statement)) {
        cancelled = true;
        break;
      }
      continue;
    }
    if (stepped != SQLITE_DONE) {
      logSQLError();
      log(Type::Error, "Step error (" + std::to_string(stepped) + ") on query: " + text, Privacy::Private);
    }
    break;
  }
  if (cancelled) log(Type::Info, "Query canceled");
  const int finalized = release(statement);
  // Finalize and reset repeat a failed step's code, so such a failure is logged here a second
  // time.
  if (finalized != SQLITE_OK) {
    logSQLError();
    log(Type::Error, "Finalize error (" + std::to_string(finalized) + ") on query: " + text, Privacy::Private);
  }
  if (cancelled) return SQLITE_ABORT;
  if (stepped != SQLITE_OK && stepped != SQLITE_DONE && stepped != SQLITE_ROW) return stepped;
  return finalized;
}

int VDDatabase::executeQuery(std::string_view query, const BindBlock& bind, const ResultsBlock& results) {
  CheckedBindBlock checked;
  // The comma drops the bind's outcome, so a failed bind leaves its parameter NULL and the
  // statement still runs. An empty block stays empty: wrapped, it would pass the test in run() and
  // throw when called.
  if (bind) checked = [&bind](Statement statement) { return bind(statement), SQLITE_OK; };
  CancellableResultsBlock rows;
  if (results) rows = [&results](Statement statement) { return results(statement), true; };
  return run(query, checked, rows, true);
}

int VDDatabase::executeQueryWithCheckedBind(std::string_view query, const CheckedBindBlock& bind,
                                            const ResultsBlock& results) {
  CancellableResultsBlock rows;
  if (results) rows = [&results](Statement statement) { return results(statement), true; };
  return run(query, bind, rows, true);
}

int VDDatabase::executeKeptQuery(std::string_view query, const CheckedBindBlock& bind, const ResultsBlock& results) {
  CancellableResultsBlock rows;
  if (results) rows = [&results](Statement statement) { return results(statement), true; };
  return run(query, bind, rows, true, true);
}

int VDDatabase::executeQueryWithCancellableResults(std::string_view query, const BindBlock& bind,
                                                   const CancellableResultsBlock& results) {
  CheckedBindBlock checked;
  if (bind) checked = [&bind](Statement statement) { return bind(statement), SQLITE_OK; };
  return run(query, checked, results, false);
}

// Not reentrant: a transaction started inside the block would wait for ever on the semaphore. The
// begin is deferred, so locks are taken, and can fail as busy, at statements inside the block.
int VDDatabase::transaction(const std::function<bool()>& block) {
  transactionSem_.wait();
  int result = executeQuery("begin transaction", nullptr, nullptr);
  if (result == SQLITE_OK) {
    bool committed = false;
    try {
      if (block()) {
        result = executeQuery("end transaction", nullptr, nullptr);
        committed = result == SQLITE_OK;
      }
    } catch (...) {
      // Rolled back before the signal, or the next waiter's begin would meet a transaction still
      // open.
      executeQuery("rollback transaction", nullptr, nullptr);
      transactionSem_.signal();
      throw;
    }
    // A commit that fails as busy leaves the transaction open, so it needs the rollback too.
    if (!committed) result = executeQuery("rollback transaction", nullptr, nullptr);
  }
  transactionSem_.signal();
  return result;
}

// Nothing for a missing name, a NULL value or a failed query alike.
std::optional<std::string> VDDatabase::readSetting(std::string_view name) {
  const std::string key(name);
  std::optional<std::string> value;
  executeQuery(
      "SELECT value FROM settings WHERE name = ?1",
      [&key](Statement statement) { bindStringOrNULL(statement, 1, key.c_str()); },
      [&value](Statement statement) {
        if (const char* text = getStringFromStatement(statement, 0)) value = text;
      });
  return value;
}

void VDDatabase::setSetting(std::string_view name, std::string_view value) {
  const std::string key(name);
  const std::string text(value);
  executeQuery(
      "INSERT OR REPLACE INTO settings (name, value) VALUES (?1, ?2)",
      [&](Statement statement) {
        bindStringOrNULL(statement, 1, key.c_str());
        bindStringOrNULL(statement, 2, text.c_str());
      },
      nullptr);
}

void VDDatabase::deleteSetting(std::string_view name) {
  const std::string key(name);
  executeQuery(
      "DELETE FROM settings WHERE name = ?1",
      [&key](Statement statement) { bindStringOrNULL(statement, 1, key.c_str()); }, nullptr);
}

std::uint64_t VDDatabase::tableRowCount(std::string_view table) {
  // Identifiers cannot be bound; only a plain name is ever put into the text.
  if (!isPlainIdentifier(table)) {
    log(Type::Error, "Unable to check revoked hash count: " + std::to_string(SQLITE_MISUSE));
    return 0;
  }
  std::uint64_t count = 0;
  const int code = executeQuery("SELECT COUNT(*) FROM \"" + std::string(table) + "\"", nullptr,
                                [&count](Statement statement) {
                                  count = static_cast<std::uint64_t>(sqlite3_column_int64(statement, 0));
                                });
  if (code != SQLITE_OK) log(Type::Error, "Unable to check revoked hash count: " + std::to_string(code));
  return count;
}

// Belongs to the connection: an insert another thread makes through this object replaces it.
std::int64_t VDDatabase::lastInsertRowID() const { return sqlite3_last_insert_rowid(db_); }

}  // namespace valdrin
