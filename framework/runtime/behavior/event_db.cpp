/*
 * Stores behavioural events in SQLite, reads them back and deletes old ones. Opening goes through
 * VDDatabase, and setupSchema() makes the events table and its index in one transaction with the
 * version setting that marks them as made. Inserting and selecting rely on fixed parameter and
 * column numbers, which must change together with the statements' text. SQLite failures are logged
 * and reach callers as false or as a shorter list.
 */
#include "framework/runtime/behavior/event_db.h"

#include <cmath>

#include "framework/runtime/database/database_helpers.h"
#include "platform/values/date.h"

namespace valdrin {

namespace {

const char* const kCreateEventsTable =
    "CREATE TABLE IF NOT EXISTS events (\n"
    "    id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "    violated_rule TEXT,\n"
    "    exec_path TEXT,\n"
    "    exec_cdhash TEXT,\n"
    "    exec_signing_id TEXT,\n"
    "    exec_team_id TEXT,\n"
    "    exec_sha256 TEXT,\n"
    "    exec_is_notarized BOOLEAN,\n"
    "    responsible_path TEXT,\n"
    "    responsible_cdhash TEXT,\n"
    "    responsible_signing_id TEXT,\n"
    "    responsible_team_id TEXT,\n"
    "    responsible_sha256 TEXT,\n"
    "    responsible_is_notarized BOOLEAN,\n"
    "    reported BOOLEAN,\n"
    "    profile_hash INTEGER,\n"
    "    dt DATETIME NOT NULL DEFAULT (datetime('now'))\n"
    ")";

// Every submission purges by insertion time: without this index each purge
// reads the whole table, and a submission's cost grows with the database.
const char* const kCreateInsertionTimeIndex = "CREATE INDEX IF NOT EXISTS events_dt ON events (dt)";

// The offender takes ?2 to ?7 and the responsible process ?8 to ?13. dt is left out, so the
// table's default fills in the insertion time; the event's own timestamp is not stored.
const char* const kInsertEvent =
    "INSERT INTO events (violated_rule, exec_path, exec_cdhash, exec_signing_id, exec_team_id, exec_sha256, "
    "exec_is_notarized, responsible_path, responsible_cdhash, responsible_signing_id, responsible_team_id, "
    "responsible_sha256, responsible_is_notarized, reported, profile_hash) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, 0, ?14)";

// Result columns count from 0: rule 0, offender 1 to 6, responsible process 7 to 12, dt 13,
// profile hash 14. allEvents() reads them by these numbers.
const char* const kSelectEvents =
    "    SELECT violated_rule, exec_path, exec_cdhash, exec_signing_id, exec_team_id, exec_sha256, "
    "exec_is_notarized, responsible_path, responsible_cdhash, responsible_signing_id, responsible_team_id, "
    "responsible_sha256, responsible_is_notarized, dt, profile_hash FROM events";

// The day count is bound, never put into the statement's text.
const char* const kPurgeEvents = "DELETE FROM events WHERE dt <= datetime('now', '-' || ?1 || ' days')";

// Texts are bound with their length (a NUL inside stays) and copied by SQLite.
int bindText(sqlite3_stmt* statement, int index, const std::string& text) {
  return sqlite3_bind_text64(statement, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

std::string columnText(sqlite3_stmt* statement, int column) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
  if (text == nullptr) return {};
  // The byte count is asked for after the text, so it measures the UTF-8 form just fetched, and a
  // NUL inside the text does not cut it short.
  return std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(statement, column)));
}

vorne::FileURL columnURL(sqlite3_stmt* statement, int column) {
  // VDProcessMetadata needs a URL, so a stored path that makes none becomes /dev/null and the row
  // is still returned.
  auto url = vorne::FileURL::fromPath(columnText(statement, column));
  return url ? *url : vorne::FileURL("/dev/null");
}

// Columns from `first` on: path, cdhash, signing id, team id, SHA-256, notarised.
VDProcessMetadata columnProcess(sqlite3_stmt* statement, int first) {
  // A NULL in the last column reads as 0, hence as not notarised.
  return VDProcessMetadata(columnURL(statement, first), columnText(statement, first + 1),
                           columnText(statement, first + 2), columnText(statement, first + 3),
                           columnText(statement, first + 4), sqlite3_column_int64(statement, first + 5) == 1);
}

int bindProcess(sqlite3_stmt* statement, int first, const VDProcessMetadata& process) {
  // All six binds run, in this order, before the codes are looked at; the first failure is the one
  // returned.
  const int codes[] = {
      bindText(statement, first, process.executableURL.path()),
      bindText(statement, first + 1, process.cdhash),
      bindText(statement, first + 2, process.signingID),
      bindText(statement, first + 3, process.teamID),
      bindText(statement, first + 4, process.sha256Hash),
      sqlite3_bind_int(statement, first + 5, process.notarized ? 1 : 0),
  };
  for (const int code : codes) {
    if (code != SQLITE_OK) return code;
  }
  return SQLITE_OK;
}

}  // namespace

std::shared_ptr<VDEventDb> VDEventDb::open(const vorne::FileURL& url, bool readOnly) {
  return VDDatabase::make<VDEventDb>(url, readOnly);
}

bool VDEventDb::setupSchema() {
  // The settings table has to exist first, because the schema version is read from it and written
  // to it.
  if (!VDDatabase::setupSchema()) {
    logger_.error("EventDatabase failed to set up settings table", true);
    return false;
  }
  // Only the presence of a version counts, its value is not compared. A new table layout would
  // need a check here, since existing databases return at this point.
  if (readSetting(kSettingSchemaVersion)) return true;
  bool made = false;
  // Table, index and version go in together, so a version is never recorded without the table it
  // stands for.
  const int result = transaction([this, &made] {
    if (executeQuery(kCreateEventsTable, nullptr, nullptr) == kSQLiteOK &&
        executeQuery(kCreateInsertionTimeIndex, nullptr, nullptr) == kSQLiteOK) {
      setSetting(kSettingSchemaVersion, "1");
      // The one assignment both records the success for the code after the transaction and answers
      // true to the transaction.
      return made = true;
    }
    logger_.error("EventDatabase failed to initialize events table", true);
    return false;
  });
  if (result != kSQLiteOK) {
    logger_.error("EventDatabase failed to initialize schema v1", true);
    return false;
  }
  // A cleanly rolled-back block answers 0 as well: the table is still missing.
  return made;
}

bool VDEventDb::addEvent(const BehaviorEvent& event) {
  const int code = executeKeptQuery(
      kInsertEvent,
      [&event](sqlite3_stmt* statement) {
        // bindProcess() fills six parameters from its start: 2 to 7, then 8 to 13, which leaves 14
        // for the hash. SQLite integers are signed, so UINT64_MAX is stored as -1 and turned back
        // on reading.
        const int codes[] = {
            bindText(statement, 1, event.rule),
            bindProcess(statement, 2, event.offenderProcess),
            bindProcess(statement, 8, event.responsibleProcess),
            sqlite3_bind_int64(statement, 14, static_cast<sqlite3_int64>(event.profileHash)),
        };
        for (const int code : codes) {
          if (code != SQLITE_OK) return code;
        }
        return SQLITE_OK;
      },
      nullptr);
  if (code != kSQLiteOK) {
    logger_.error(std::string("Event insertion failed: ") + sqlite3_errstr(code), true);
    return false;
  }
  return true;
}

std::vector<BehaviorEvent> VDEventDb::allEvents() {
  std::vector<BehaviorEvent> events;
  const int code = executeQuery(kSelectEvents, nullptr, [&events](sqlite3_stmt* statement) {
    const double seconds = getDateFromStatement(statement, 13);
    // A date that cannot be read comes as NaN and is caught before the conversion; the event is
    // kept with a default Date.
    const auto date = std::isnan(seconds) ? std::nullopt : vorne::dateFromSecondsSince1970(seconds);
    events.emplace_back(columnText(statement, 0), date.value_or(vorne::Date{}),
                        getUnsignedLongLongNumberFromStatement(statement, 14), columnProcess(statement, 1),
                        columnProcess(statement, 7));
  });
  // Events collected before the error are still returned, so the log is the only sign that the
  // list is incomplete.
  if (code != kSQLiteOK) logger_.error(std::string("Error querying all events: ") + sqlite3_errstr(code), true);
  return events;
}

void VDEventDb::purgeEventsOlderThan(int days) {
  // With 30 bound, the modifier reads "-30 days". Both sides have the form YYYY-MM-DD HH:MM:SS, so
  // comparing them as text orders them by time.
  const int code = executeKeptQuery(
      kPurgeEvents, [days](sqlite3_stmt* statement) { return sqlite3_bind_int(statement, 1, days); }, nullptr);
  if (code != kSQLiteOK) logger_.error(std::string("Unable to purge events: ") + sqlite3_errstr(code), true);
}

}  // namespace valdrin
