/*
 * Exercises the database class and its C helpers against real SQLite files, each test in a
 * temporary folder of its own. Tests open connections through the public interface, then compare
 * result codes, rows read back, file modes and captured log lines. Reopening the same file stands
 * for a second user of it within the process, and one test starts a separate program to see the
 * file as another process does.
 */
#include "framework/runtime/database/database.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "framework/runtime/database/database_helpers.h"
#include "platform/log/testing.h"

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using vorne::log::testing::CapturedLog;

namespace valdrin {
namespace {

class DatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the real name over the six X's, so the text must be a writable copy and
    // folder_ is taken from it afterwards.
    std::string pattern = (fs::temp_directory_path() / "vddatabase-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
  }
  // Runs even when a test stops at an ASSERT, so a shortened busy timeout cannot leak into the
  // next test through the environment.
  void TearDown() override {
    ::unsetenv(kDatabaseBusyTimeoutVariable);
    fs::remove_all(folder_);
  }

  vorne::FileURL url(const std::string& name = "VDdb") const { return vorne::FileURL((folder_ / name).string()); }

  // lstat looks at a link itself, and the mask keeps the setuid, setgid and sticky bits, so a
  // comparison with 0600 also shows that none of those is set.
  static mode_t modeOf(const fs::path& path) {
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
  }

  // SQL errors and query texts are logged as private, so tests that look for them have to ask for
  // private entries.
  std::vector<std::string> privateMessages(const CapturedLog& log) const {
    vorne::log::ReadOptions options;
    options.includePrivate = true;
    return log.messages(options);
  }

  // Each row overwrites the last, so this answers the first column of the final row, or "" when
  // there is no row or the column is NULL.
  static std::string textOf(VDDatabase& db, const std::string& query) {
    std::string text;
    db.executeQuery(query, nullptr, [&text](sqlite3_stmt* statement) {
      text = getNonnullStringFromStatement(statement, 0);
    });
    return text;
  }

  fs::path folder_;
};

TEST_F(DatabaseTest, ReadWriteOpeningCreatesAnOwnerOnlyFileInWalModeWithTheSettingsTable) {
  const mode_t previous = ::umask(0);  // whatever the umask, the file is 0600 from the start
  // The umask belongs to the whole process, so it is put back before the first ASSERT, which could
  // leave the test early.
  auto db = VDDatabase::open(url());
  ::umask(previous);
  ASSERT_NE(db, nullptr);
  EXPECT_FALSE(db->isReadOnly());
  EXPECT_EQ(modeOf(folder_ / "VDdb"), 0600u);
  EXPECT_EQ(textOf(*db, "PRAGMA journal_mode"), "wal");
  EXPECT_EQ(textOf(*db, "SELECT name FROM sqlite_master WHERE type = 'table'"), "settings");
}

TEST_F(DatabaseTest, AnExisting0644FileIsTightenedAnd0600IsLeftAlone) {
  // The object is a temporary: its connection is closed again by the end of the line, before the
  // mode is changed.
  ASSERT_NE(VDDatabase::open(url()), nullptr);
  fs::permissions(folder_ / "VDdb", fs::perms(0644));
  ASSERT_NE(VDDatabase::open(url()), nullptr);
  EXPECT_EQ(modeOf(folder_ / "VDdb"), 0600u);

  struct stat before {}, after {};
  // A chmod updates the change time even when the mode stays the same, so an equal time down to
  // the nanosecond shows there was none. The pause lets the file system's clock move on, so that a
  // chmod would be visible.
  ASSERT_EQ(::stat((folder_ / "VDdb").c_str(), &before), 0);
  ::usleep(20000);
  ASSERT_NE(VDDatabase::open(url()), nullptr);
  ASSERT_EQ(::stat((folder_ / "VDdb").c_str(), &after), 0);
  EXPECT_EQ(before.st_ctim.tv_sec, after.st_ctim.tv_sec);
  EXPECT_EQ(before.st_ctim.tv_nsec, after.st_ctim.tv_nsec) << "no chmod on a file already at 0600";
}

TEST_F(DatabaseTest, OpeningsThatYieldNoObject) {
  ASSERT_NE(VDDatabase::open(url("real")), nullptr);
  fs::create_symlink(folder_ / "real", folder_ / "link");
  ASSERT_EQ(::mkfifo((folder_ / "fifo").c_str(), 0600), 0);
  fs::create_directory(folder_ / "folder");
  struct Case {
    const char* name;
    bool readOnly;
  };
  // A read-only opening does not create the missing file. The link, the FIFO and the folder each
  // yield a path descriptor, without following or blocking, and are then refused as not regular
  // files. 14 is SQLITE_CANTOPEN.
  for (const Case& c : {Case{"missing", true}, Case{"link", false}, Case{"link", true}, Case{"fifo", false},
                        Case{"fifo", true}, Case{"folder", false}}) {
    CapturedLog log;
    EXPECT_EQ(VDDatabase::open(url(c.name), c.readOnly), nullptr) << c.name << " readOnly " << c.readOnly;
    EXPECT_THAT(log.messages(), Contains("Error opening DB: 14")) << c.name;
  }
  EXPECT_TRUE(fs::is_symlink(folder_ / "link"));
  EXPECT_FALSE(fs::exists(folder_ / "missing"));
  CapturedLog log;
  // A missing file fails before the check of its kind, so the open error is the single line; a
  // refused link or folder logs a private line ahead of it.
  EXPECT_EQ(VDDatabase::open(url("missing"), true), nullptr);
  EXPECT_EQ(log.messages(), std::vector<std::string>{"Error opening DB: 14"});
}

TEST_F(DatabaseTest, ReadOnlyOpeningCannotWrite) {
  // Makes the file and its table first: a read-only opening creates neither, and without the table
  // the insert would fail in prepare with SQLITE_ERROR instead.
  ASSERT_NE(VDDatabase::open(url()), nullptr);
  auto db = VDDatabase::open(url(), true);
  ASSERT_NE(db, nullptr);
  EXPECT_TRUE(db->isReadOnly());
  EXPECT_EQ(db->executeQuery("INSERT INTO settings (name, value) VALUES ('a', 'b')", nullptr, nullptr),
            SQLITE_READONLY);
}

TEST_F(DatabaseTest, Settings) {
  auto db = VDDatabase::open(url());
  ASSERT_NE(db, nullptr);
  EXPECT_EQ(db->readSetting("unknown"), std::nullopt);
  db->setSetting("name", "first");
  // The second write replaces the row of the same name, which is why the count below is 1.
  db->setSetting("name", "second");
  EXPECT_EQ(db->readSetting("name"), "second");
  EXPECT_EQ(db->tableRowCount("settings"), 1u);
  db->deleteSetting("name");
  EXPECT_EQ(db->readSetting("name"), std::nullopt);
}

TEST_F(DatabaseTest, BoundTextsAreCopiedSoTheCallersBufferMayChangeBeforeTheStep) {
  auto db = VDDatabase::open(url());
  ASSERT_NE(db, nullptr);
  const int code = db->executeQuery(
      "INSERT INTO settings (name, value) VALUES (?1, ?2)",
      [](sqlite3_stmt* statement) {
        std::string name = "temporary-name";
        // Both strings are gone when the bind block returns, before the step. Had SQLite kept the
        // pointers, the row would hold X's or freed memory instead of 4096 v's.
        std::string value(4096, 'v');
        EXPECT_TRUE(bindStringOrNULL(statement, 1, name.c_str()));
        EXPECT_TRUE(bindStringOrNULL(statement, 2, value.c_str()));
        // Scribble over both before they go away: the step must not see this.
        std::fill(name.begin(), name.end(), 'X');
        std::fill(value.begin(), value.end(), 'X');
      },
      nullptr);
  ASSERT_EQ(code, SQLITE_OK);
  EXPECT_EQ(db->readSetting("temporary-name"), std::string(4096, 'v'));
}

TEST_F(DatabaseTest, BindStringOrNullWithIndexZeroOrNoText) {
  auto db = VDDatabase::open(url());
  ASSERT_NE(db, nullptr);
  std::vector<int> types;
  db->executeQuery(
      "SELECT ?1, ?2",
      [](sqlite3_stmt* statement) {
        // Index 0 binds nothing, so ?1 stays unbound, which SQLite reads as NULL; ?2 is bound to
        // NULL outright. The results block sees the same type for both.
        EXPECT_TRUE(bindStringOrNULL(statement, 0, "ignored"));
        EXPECT_TRUE(bindStringOrNULL(statement, 2, nullptr));
      },
      [&types](sqlite3_stmt* statement) {
        types = {sqlite3_column_type(statement, 0), sqlite3_column_type(statement, 1)};
        EXPECT_EQ(getStringFromStatement(statement, 0), nullptr);
        EXPECT_STREQ(getNonnullStringFromStatement(statement, 1), "");
      });
  EXPECT_EQ(types, (std::vector<int>{SQLITE_NULL, SQLITE_NULL}));
}

TEST_F(DatabaseTest, CancellableResults) {
  auto db = VDDatabase::open(url());
  ASSERT_NE(db, nullptr);
  for (const char* name : {"a", "b", "c"}) db->setSetting(name, "v");
  {
    CapturedLog log;
    int rows = 0;
    // The block counts the row and then answers false, so one of the three rows is seen. The
    // single log entry below also shows that this method writes no statement log.
    EXPECT_EQ(db->executeQueryWithCancellableResults("SELECT name FROM settings", nullptr,
                                                     [&rows](sqlite3_stmt*) { return ++rows, false; }),
              SQLITE_ABORT);
    EXPECT_EQ(rows, 1);
    ASSERT_EQ(log.entries().size(), 1u);
    EXPECT_EQ(log.entries()[0].message, "Query canceled");
    EXPECT_EQ(log.entries()[0].type, vorne::log::Type::Info);
  }
  int rows = 0;
  EXPECT_EQ(db->executeQueryWithCancellableResults("SELECT name FROM settings", nullptr,
                                                   [&rows](sqlite3_stmt*) { return ++rows, true; }),
            SQLITE_OK);
  EXPECT_EQ(rows, 3);
  // Without a results block the rows are still stepped through to the end, and the run counts as
  // clean.
  EXPECT_EQ(db->executeQueryWithCancellableResults("SELECT name FROM settings", nullptr, nullptr), SQLITE_OK);
}

TEST_F(DatabaseTest, PrepareAndStepErrorsAreLoggedAndReturned) {
  auto db = VDDatabase::open(url());
  ASSERT_NE(db, nullptr);
  {
    CapturedLog log;
    EXPECT_EQ(db->executeQuery("SELEKT nothing", nullptr, nullptr), SQLITE_ERROR);
    const auto messages = privateMessages(log);
    // One line comes from the connection's error text and one names the query. The statement log
    // comes later in run(), so a failed prepare never reaches it.
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_THAT(messages[0], HasSubstr("SQL error 'near \"SELEKT\": syntax error' (1)"));
    EXPECT_EQ(messages[1], "Prepare error (1) on query: SELEKT nothing");
  }
  CapturedLog log;
  db->setSetting("a", "1");
  // A plain INSERT of a name already there breaks the primary key: 19 is SQLITE_CONSTRAINT. It
  // prepares well and fails in the step.
  EXPECT_EQ(db->executeQuery("INSERT INTO settings (name, value) VALUES ('a', '2')", nullptr, nullptr),
            SQLITE_CONSTRAINT);
  EXPECT_THAT(privateMessages(log), Contains(HasSubstr("Step error (19) on query: INSERT INTO settings")));
}

TEST_F(DatabaseTest, AFailedCheckedBindStopsTheStatementBeforeItsStep) {
  auto db = VDDatabase::open(url());
  ASSERT_NE(db, nullptr);
  // Lowers the longest value this connection accepts to 100 bytes, so binding 1000 bytes fails
  // with SQLITE_TOOBIG. Through executeQuery() that code would be dropped and the row written with
  // a NULL value.
  sqlite3_limit(db->connection(), SQLITE_LIMIT_LENGTH, 100);
  const std::string huge(1000, 'h');
  const int code = db->executeQueryWithCheckedBind(
      "INSERT INTO settings (name, value) VALUES (?1, ?2)",
      [&huge](sqlite3_stmt* statement) {
        if (!bindStringOrNULL(statement, 1, "name")) return SQLITE_ERROR;
        return sqlite3_bind_text(statement, 2, huge.c_str(), -1, SQLITE_TRANSIENT);
      },
      nullptr);
  EXPECT_EQ(code, SQLITE_TOOBIG);
  EXPECT_EQ(db->tableRowCount("settings"), 0u) << "no row with a missing value";
}

TEST_F(DatabaseTest, Transactions) {
  auto db = VDDatabase::open(url());
  ASSERT_NE(db, nullptr);
  EXPECT_EQ(db->transaction([&] { return db->setSetting("kept", "1"), true; }), SQLITE_OK);
  // The write inside the block succeeds; answering false is what undoes it.
  EXPECT_EQ(db->transaction([&] { return db->setSetting("dropped", "1"), false; }), SQLITE_OK)
      << "a clean rollback answers 0";
  EXPECT_EQ(db->readSetting("kept"), "1");
  EXPECT_EQ(db->readSetting("dropped"), std::nullopt);

  // A transaction already open on the connection: begin fails, the block never runs.
  ASSERT_EQ(db->executeQuery("BEGIN", nullptr, nullptr), SQLITE_OK);
  bool ran = false;
  // When its begin fails, transaction() runs no rollback either, so the outer transaction is left
  // as it was and ends with the connection.
  EXPECT_EQ(db->transaction([&] { return ran = true; }), SQLITE_ERROR);
  EXPECT_FALSE(ran);
}

TEST_F(DatabaseTest, ALockHeldLongerThanTheBusyTimeoutFailsTheWriteAsBusy) {
  ::setenv(kDatabaseBusyTimeoutVariable, "200", 1);
  // The variable is read once per opening, so it is set before both. The writer then sleeps 20
  // times 1 ms and 90 times 2 ms, 200 ms in all, and gives up at count 110.
  auto holder = VDDatabase::open(url());
  auto writer = VDDatabase::open(url());
  ASSERT_NE(holder, nullptr);
  ASSERT_NE(writer, nullptr);
  // IMMEDIATE takes the write lock at once; a plain BEGIN would take none until its first
  // statement and the writer would get through.
  ASSERT_EQ(holder->executeQuery("BEGIN IMMEDIATE", nullptr, nullptr), SQLITE_OK);
  EXPECT_EQ(writer->executeQuery("INSERT INTO settings (name, value) VALUES ('a', 'b')", nullptr, nullptr),
            SQLITE_BUSY);
  ASSERT_EQ(holder->executeQuery("COMMIT", nullptr, nullptr), SQLITE_OK);
  EXPECT_EQ(writer->executeQuery("INSERT INTO settings (name, value) VALUES ('a', 'b')", nullptr, nullptr),
            SQLITE_OK);
}

TEST_F(DatabaseTest, OpeningAgainKeepsTheLocksOfTheProcesssOtherConnections) {
  // A process of its own: a forked copy would share this process's view of
  // SQLite's locks.
  const auto probe = [this](const char* setting) {
    const std::string database = (folder_ / "VDdb").string();
    const pid_t child = ::fork();
    if (child == 0) {
      ::execl(DATABASE_PROBE, DATABASE_PROBE, database.c_str(), setting, static_cast<char*>(nullptr));
      ::_exit(127);
    }
    int status = 0;
    // True just when the child started, exited normally and answered 0. A failed fork, a crash and
    // the 127 of a failed exec all count as false.
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  };
  auto holder = VDDatabase::open(url());
  ASSERT_NE(holder, nullptr);
  holder->setSetting("first", "1");
  // Every way this layer touches the file while another connection of this
  // process has it open. Dropping that connection's lock on the file would
  // let the next process to close think itself the last and take the WAL
  // away from under it.
  ASSERT_NE(VDDatabase::open(url()), nullptr);
  ASSERT_NE(VDDatabase::open(url(), true), nullptr);
  EXPECT_TRUE(setDatabasePermissions((folder_ / "VDdb").c_str()));
  EXPECT_TRUE(probe("first"));
  // Written after another process has opened and closed the file. Had that close removed the WAL,
  // this row would go into a deleted file and the second probe would not find it.
  holder->setSetting("second", "1");
  EXPECT_TRUE(probe("second")) << "a write of an open connection was lost";
}

TEST_F(DatabaseTest, TableRowCountTakesOnlyAPlainTableName) {
  auto db = VDDatabase::open(url());
  ASSERT_NE(db, nullptr);
  db->setSetting("a", "1");
  CapturedLog log;
  // The space and the semicolon get this name refused before any SQL is made, with code 21
  // (SQLITE_MISUSE). The missing table is a plain name and fails in prepare, which gives the code
  // 1 looked for below.
  EXPECT_EQ(db->tableRowCount("settings; DROP TABLE settings"), 0u);
  EXPECT_EQ(db->tableRowCount("missing_table"), 0u);
  EXPECT_EQ(db->tableRowCount("settings"), 1u);
  EXPECT_THAT(log.messages(), Contains("Unable to check revoked hash count: 1"));
}

TEST_F(DatabaseTest, SideFilesAndSize) {
  std::ofstream((folder_ / "plain").string()).close();
  // Two mebibytes of zeros are no SQLite database, but a read-only opening runs no statement that
  // would read them. 2097152 / 1048576 is exactly 2.0, and the missing side files add nothing.
  fs::resize_file(folder_ / "plain", 2097152);
  auto db = VDDatabase::open(url("plain"), true);  // a read-only opening reads nothing yet
  ASSERT_NE(db, nullptr);
  EXPECT_EQ(db->walURL().path(), (folder_ / "plain-wal").string());
  EXPECT_EQ(db->shmURL().path(), (folder_ / "plain-shm").string());
  CapturedLog log;
  EXPECT_EQ(db->totalSizeMB(), 2.0);
  EXPECT_THAT(privateMessages(log), Contains("Error calculating db size for file: " + db->walURL().text()));

  auto events = VDDatabase::open(url());
  ASSERT_NE(events, nullptr);
  EXPECT_GT(events->totalSizeMB(), 0.0) << "the file, its WAL and shared memory";
}

TEST_F(DatabaseTest, CHelpers) {
  auto db = VDDatabase::open(url());
  ASSERT_NE(db, nullptr);
  struct DateCase {
    const char* text;
    double expected;  // NaN: no date
  };
  const double none = std::nan("");
  // The first date is 1709164800 for the day plus 45296 for the time. 29 February 2023 is moved on
  // to 1 March by timegm and so refused; the "T" stops the scan after three numbers, and trailing
  // text fails the end check.
  for (const DateCase& c : {DateCase{"2024-02-29 12:34:56", 1709210096.0}, DateCase{"1970-01-01 00:00:00", 0.0},
                            DateCase{"2023-02-29 12:34:56", none}, DateCase{"2024-02-29T12:34:56", none},
                            DateCase{"2024-02-29 12:34:56 trailing", none}, DateCase{"", none},
                            DateCase{nullptr, none}}) {
    double date = 0;
    db->executeQuery(
        "SELECT ?1", [&c](sqlite3_stmt* statement) { bindStringOrNULL(statement, 1, c.text); },
        [&date](sqlite3_stmt* statement) { date = getDateFromStatement(statement, 0); });
    // NaN equals nothing, itself included, so it needs a test of its own. The date starts at 0, so
    // a NaN case passes only if the results block ran.
    if (std::isnan(c.expected)) {
      EXPECT_TRUE(std::isnan(date)) << (c.text ? c.text : "NULL");
    } else {
      EXPECT_EQ(date, c.expected) << c.text;
    }
  }
  db->executeQuery("SELECT -1, 1709210096", nullptr, [](sqlite3_stmt* statement) {
    EXPECT_EQ(getNumberFromStatement(statement, 0), -1);
    EXPECT_EQ(getUnsignedLongLongNumberFromStatement(statement, 0), UINT64_MAX);
    EXPECT_EQ(getDateFromStatementInteger(statement, 1), 1709210096.0);
  });

  // 978307200 is 2001-01-01 00:00:00 UTC, the zero of the reference date.
  EXPECT_EQ(convertUnixTimestampToReferenceDateTimestamp(978307200), 0.0);
  {
    CapturedLog log;
    EXPECT_TRUE(std::isnan(convertUnixTimestampToReferenceDateTimestamp(INT64_MAX)));
    EXPECT_THAT(log.messages(), Contains("failed to create NSDate from unix timestamp: 9223372036854775807"));
  }
  EXPECT_EQ(getRoundedTimeStampFromDate(12.9), 12.0);
  // Cut toward zero: rounding down would give -2.
  EXPECT_EQ(getRoundedTimeStampFromDate(-1.5), -1.0);

  EXPECT_EQ(calculateTotalPathSize(nullptr), -1);
  EXPECT_EQ(calculateTotalPathSize((folder_ / "missing").c_str()), -1);
  fs::create_directories(folder_ / "tree" / "inner");
  // The stream is a temporary, so the text is flushed and the file closed by the end of the line,
  // before the size is taken.
  std::ofstream((folder_ / "tree" / "a").string()) << "12345";
  std::ofstream((folder_ / "tree" / "inner" / "b").string()) << "123";
  fs::create_symlink(folder_ / "VDdb", folder_ / "tree" / "link");  // not followed
  // 5 bytes in "a" and 3 in "inner/b"; folders and the link add nothing, as just regular files are
  // summed.
  EXPECT_EQ(calculateTotalPathSize((folder_ / "tree").c_str()), 8);
  EXPECT_EQ(calculateTotalPathSize((folder_ / "tree" / "a").c_str()), 5);
}

TEST_F(DatabaseTest, SetDatabasePermissionsReportsWhatItCannotDo) {
  CapturedLog log;
  EXPECT_FALSE(setDatabasePermissions((folder_ / "missing").c_str()));
  ASSERT_EQ(log.messages().size(), 1u);
  fs::create_symlink(folder_ / "missing", folder_ / "link");
  // The descriptor is for the link itself, which is refused as not a regular file.
  EXPECT_FALSE(setDatabasePermissions((folder_ / "link").c_str())) << "a link is never followed";
  std::ofstream((folder_ / "file").string()).close();
  fs::permissions(folder_ / "file", fs::perms(0644));
  // The change goes through /proc/self/fd, since fchmod does not accept a path descriptor; /proc
  // must be mounted for this to pass.
  EXPECT_TRUE(setDatabasePermissions((folder_ / "file").c_str()));
  EXPECT_EQ(modeOf(folder_ / "file"), 0600u);
}

}  // namespace
}  // namespace valdrin
