/*
 * Exercises VDEventDb against real SQLite files, each test in a temporary folder of its own that
 * is removed afterwards. The tests cover the round trip of an event, schema creation and its
 * retry, purging, and failures such as an oversized text or a corrupt file. Several open the same
 * file more than once, as a plain VDDatabase to prepare a state or as a second connection to see
 * what was committed. Failures are checked by return value and by captured log messages.
 */
#include "framework/runtime/behavior/event_db.h"

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/log/testing.h"
#include "platform/values/date.h"

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Not;
using vorne::log::testing::CapturedLog;

namespace valdrin {
namespace {

BehaviorEvent sampleEvent(std::string rule = "rule", std::uint64_t profile = 7) {
  // The detection time lies 31 years of 365 days after the default Date, so a test can tell it
  // from the insertion time. The responsible process has an empty team id, to show that an empty
  // text survives storage.
  return BehaviorEvent(std::move(rule), vorne::Date{} + std::chrono::hours(24 * 365 * 31), profile,
                       VDProcessMetadata(vorne::FileURL("/Applications/Bad.app/Contents/Vorne/Bad"), "cd1", "com.bad",
                                         "TEAM1", "aa11", true),
                       VDProcessMetadata(vorne::FileURL("/bin/zsh"), "cd2", "com.zsh", "", "bb22", false));
}

std::vector<std::string> eventDbMessages(const CapturedLog& log) {
  vorne::log::ReadOptions options;
  // Limits the result to this class's logger, so that messages of other categories do not upset
  // the exact ElementsAre checks.
  options.category = "VDEventDb";
  return log.messages(options);
}

class EventDbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "vdeventdb-XXXXXX").string();
    // mkdtemp replaces the six X characters in place, so pattern holds the real folder name only
    // after this call.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
  }
  void TearDown() override { fs::remove_all(folder_); }

  vorne::FileURL url() const { return vorne::FileURL((folder_ / "VDdb").string()); }

  // The first column of the last row, or an empty string when there is no row, the value is NULL
  // or the query fails.
  static std::string text(VDDatabase& db, const std::string& query) {
    std::string value;
    db.executeQuery(query, nullptr, [&value](sqlite3_stmt* statement) {
      if (const auto* bytes = sqlite3_column_text(statement, 0)) value = reinterpret_cast<const char*>(bytes);
    });
    return value;
  }

  fs::path folder_;
};

TEST_F(EventDbTest, AnEventReadsBackWholeWithItsInsertionTime) {
  auto db = VDEventDb::open(url());
  ASSERT_NE(db, nullptr);
  EXPECT_EQ(db->readSetting(kSettingSchemaVersion), "1");
  ASSERT_TRUE(db->addEvent(sampleEvent("R", UINT64_MAX)));
  // Taken after the insertion, so the stored time cannot be later. Storing whole seconds loses
  // less than one second, and the rest of the 5 seconds below allows for a slow insertion.
  const auto before = std::chrono::system_clock::now();

  // A second, read-only connection does the reading while the writer is still open, so the row
  // must really have been committed.
  const auto events = VDEventDb::open(url(), true)->allEvents();
  ASSERT_EQ(events.size(), 1u);
  const BehaviorEvent& event = events[0];
  EXPECT_EQ(event.rule, "R");
  EXPECT_EQ(event.profileHash, UINT64_MAX) << "all 64 bits, stored signed";
  EXPECT_EQ(event.offenderProcess.executableURL.path(), "/Applications/Bad.app/Contents/Vorne/Bad");
  EXPECT_EQ(event.offenderProcess.cdhash, "cd1");
  EXPECT_EQ(event.offenderProcess.signingID, "com.bad");
  EXPECT_EQ(event.offenderProcess.teamID, "TEAM1");
  EXPECT_EQ(event.offenderProcess.sha256Hash, "aa11");
  EXPECT_TRUE(event.offenderProcess.notarized);
  EXPECT_EQ(event.responsibleProcess.executableURL.path(), "/bin/zsh");
  EXPECT_EQ(event.responsibleProcess.teamID, "");
  EXPECT_FALSE(event.responsibleProcess.notarized);
  EXPECT_EQ(event.description(), "BE: R - file:///bin/zsh");
  // The row's insertion time, in whole seconds, not the host's detection time.
  const double stored = vorne::secondsSince1970(event.timestamp);
  EXPECT_LE(stored, vorne::secondsSince1970(before));
  EXPECT_GT(stored, vorne::secondsSince1970(before) - 5);
  EXPECT_EQ(stored, std::floor(stored));
  EXPECT_EQ(text(*db, "SELECT reported FROM events"), "0");
}

TEST_F(EventDbTest, ASchemaThatCannotBeMadeIsReportedAndTriedAgainAtTheNextOpening) {
  {
    auto plain = VDDatabase::open(url());
    ASSERT_NE(plain, nullptr);
    // An index already named "events" makes the table statement fail.
    ASSERT_EQ(plain->executeQuery("CREATE TABLE other (x)", nullptr, nullptr), kSQLiteOK);
    ASSERT_EQ(plain->executeQuery("CREATE INDEX events ON other (x)", nullptr, nullptr), kSQLiteOK);
  }
  {
    CapturedLog log;
    auto db = VDEventDb::open(url());
    ASSERT_NE(db, nullptr) << "the object is still made";
    EXPECT_FALSE(db->setupSchema());
    // The message comes twice because opening already ran setupSchema() and the line above runs it
    // again. The "schema v1" message is absent: the block rolled back cleanly, so only the made
    // flag turned the result into false.
    EXPECT_THAT(eventDbMessages(log), ElementsAre("EventDatabase failed to initialize events table",
                                                  "EventDatabase failed to initialize events table"));
    EXPECT_EQ(db->readSetting(kSettingSchemaVersion), std::nullopt);
    EXPECT_FALSE(db->addEvent(sampleEvent()));
    EXPECT_THAT(eventDbMessages(log), Contains("Event insertion failed: SQL logic error"));
    // Removes the obstacle. As no version was recorded, the next opening tries the table again and
    // succeeds.
    ASSERT_EQ(db->executeQuery("DROP INDEX events", nullptr, nullptr), kSQLiteOK);
  }
  auto db = VDEventDb::open(url());
  EXPECT_EQ(db->readSetting(kSettingSchemaVersion), "1");
  EXPECT_TRUE(db->addEvent(sampleEvent()));
}

TEST_F(EventDbTest, AnExistingSchemaVersionSkipsTheTableStatement) {
  {
    auto plain = VDDatabase::open(url());
    ASSERT_NE(plain, nullptr);
    plain->setSetting(kSettingSchemaVersion, "1");
  }
  auto db = VDEventDb::open(url());
  ASSERT_NE(db, nullptr);
  EXPECT_TRUE(db->setupSchema());
  // The version was set by hand without a table, so an empty answer proves that the setting alone
  // decides.
  EXPECT_EQ(text(*db, "SELECT name FROM sqlite_master WHERE name = 'events'"), "");
}

TEST_F(EventDbTest, PurgeDeletesRowsAtOrBeforeTheCutoff) {
  auto db = VDEventDb::open(url());
  ASSERT_NE(db, nullptr);
  // "exactly" is set to 30 days ago before the purge computes its own cutoff, so it is at or
  // before that cutoff even if the clock moves on in between. "younger" has a minute to spare for
  // the same reason.
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"older", "datetime('now', '-31 days')"},
      {"exactly", "datetime('now', '-30 days')"},
      {"younger", "datetime('now', '-30 days', '+1 minute')"},
      {"new", "datetime('now')"},
  };
  for (const auto& [rule, dt] : rows) {
    ASSERT_TRUE(db->addEvent(sampleEvent(rule)));
    // dt is an SQL expression, which binding would turn into plain text, so it is joined into the
    // statement.
    ASSERT_EQ(db->executeQuery("UPDATE events SET dt = " + dt + " WHERE violated_rule = '" + rule + "'", nullptr,
                               nullptr),
              kSQLiteOK);
  }
  db->purgeEventsOlderThan(30);
  std::vector<std::string> kept;
  for (const auto& event : db->allEvents()) kept.push_back(event.rule);
  EXPECT_THAT(kept, ElementsAre("younger", "new"));
}

TEST_F(EventDbTest, ATextTooLongForTheConnectionWritesNoRow) {
  auto db = VDEventDb::open(url());
  ASSERT_NE(db, nullptr);
  // The limit is 1000 bytes for this connection alone; the rule of 2000 fails while it is bound,
  // before any row is written.
  sqlite3_limit(db->connection(), SQLITE_LIMIT_LENGTH, 1000);
  CapturedLog log;
  EXPECT_FALSE(db->addEvent(sampleEvent(std::string(2000, 'r'))));
  EXPECT_THAT(eventDbMessages(log), ElementsAre("Event insertion failed: string or blob too big"));
  EXPECT_TRUE(db->allEvents().empty());
}

TEST_F(EventDbTest, ACorruptFileIsNeitherWrittenNorRead) {
  std::string bytes(8192, '\0');
  // The fixed seed gives the same 8192 bytes in every run.
  std::mt19937 random(21);
  for (char& byte : bytes) byte = static_cast<char>(random());
  std::ofstream(folder_ / "VDdb", std::ios::binary) << bytes;

  CapturedLog log;
  auto db = VDEventDb::open(url());
  ASSERT_NE(db, nullptr);
  EXPECT_THAT(eventDbMessages(log), Contains("EventDatabase failed to set up settings table"));
  EXPECT_FALSE(db->addEvent(sampleEvent()));
  EXPECT_TRUE(db->allEvents().empty());
  EXPECT_THAT(eventDbMessages(log), Contains("Error querying all events: file is not a database"));
  // Closes the connection before the comparison, so that anything written on closing would be
  // noticed too.
  db.reset();
  std::ifstream in(folder_ / "VDdb", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), bytes) << "left as it was";
}

TEST_F(EventDbTest, AReaderSeesWhatAnOpenWriterCommitted) {
  auto writer = VDEventDb::open(url());
  ASSERT_NE(writer, nullptr);
  // Opened before the three insertions: the reader has to see later commits, not just the state at
  // its opening.
  auto reader = VDEventDb::open(url(), true);
  ASSERT_NE(reader, nullptr);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(writer->addEvent(sampleEvent("r" + std::to_string(i))));
  EXPECT_EQ(reader->allEvents().size(), 3u);
  EXPECT_FALSE(reader->addEvent(sampleEvent())) << "read-only";
}

}  // namespace
}  // namespace valdrin
