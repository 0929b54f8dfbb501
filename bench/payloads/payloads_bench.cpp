// Submissions through the payloads provider (one row each, committed on its
// own with synchronous FULL, on the process's kept connection, with its purge
// of rows past 30 days when due) against plain SQLite inserts of the same rows
// on one open connection, one transaction per event. Both sides write a fresh
// database in WAL mode in a temporary folder that is removed afterwards; the
// sides alternate, round after round, and the median of each gives the ratio,
// printed with its goal (at least 0.5). Each round's database is new, so each
// round pays one opening, one schema set-up and one purge.

#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "framework/runtime/behavior/payloads_provider.h"

namespace fs = std::filesystem;

namespace {

// Times the same 500 events through the two writers and compares their rates. main calls
// providerSeconds and plainSeconds in turn; each makes its own folder through freshFolder, times
// its write loop alone and deletes the folder, so no database carries over from one round to the
// next. The seconds pile up in two vectors, whose medians become events per second and then one
// ratio. Both sides must write the same values, so a change to eventNumber needs the same change
// in the binds of plainSeconds.
constexpr int kEvents = 500;
constexpr int kRounds = 5;

vorne::Dictionary eventNumber(int index) {
  return {
      {"vdBehaviorRule", vorne::Value("BenchRule")},
      {"vdProcessURL", vorne::Value("/Users/avery/Downloads/sample-" + std::to_string(index))},
      {"vdProcessCdhash", vorne::Value("3f2a9c0d1e")},
      {"vdProcessSigningID", vorne::Value("com.example.sample")},
      {"vdProcessTeamID", vorne::Value("TEAMID1234")},
      {"vdProcessSha256", vorne::Value(std::string(64, 'a'))},
      {"vdProcessNotarized", vorne::Value(1)},
      {"vdResponsibleURL", vorne::Value("/bin/zsh")},
      {"vdProfileHash", vorne::Value(index)},
  };
}

fs::path freshFolder() {
  // mkdtemp replaces the X's in place, so the pattern has to be a writable string and afterwards
  // holds the real folder name.
  std::string pattern = (fs::temp_directory_path() / "payloads-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return {};
  return pattern;
}

double providerSeconds() {
  const fs::path folder = freshFolder();
  valdrin::ValdrinPayloadsProvider provider(vorne::FileURL((folder / "db" / "VDdb").string()));
  int failed = 0;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kEvents; ++i) {
    provider.submitEvent(eventNumber(i), [&failed](const std::optional<valdrin::Error>& error) {
      if (error) ++failed;
    });
  }
  // The clock stops before the clean-up and the failure report. Failed submissions are only
  // reported on stderr; the round's time still counts towards the median.
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  fs::remove_all(folder);
  if (failed != 0) std::fprintf(stderr, "payloads_bench: %d submissions failed\n", failed);
  return seconds;
}

double plainSeconds() {
  const fs::path folder = freshFolder();
  sqlite3* db = nullptr;
  sqlite3_open_v2((folder / "VDdb").c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  // This has to run outside a transaction, where SQLite can switch to WAL. The synchronous level
  // is left at the library's default, which is FULL in a stock build.
  sqlite3_exec(db, "PRAGMA journal_mode = WAL", nullptr, nullptr, nullptr);
  sqlite3_exec(db,
               "CREATE TABLE events (id INTEGER PRIMARY KEY AUTOINCREMENT, violated_rule TEXT, exec_path TEXT, "
               "exec_cdhash TEXT, exec_signing_id TEXT, exec_team_id TEXT, exec_sha256 TEXT, exec_is_notarized "
               "BOOLEAN, responsible_path TEXT, responsible_cdhash TEXT, responsible_signing_id TEXT, "
               "responsible_team_id TEXT, responsible_sha256 TEXT, responsible_is_notarized BOOLEAN, reported "
               "BOOLEAN, profile_hash INTEGER, dt DATETIME NOT NULL DEFAULT (datetime('now')))",
               nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  // Prepared once before the clock starts, so parsing the SQL is not part of the measured time.
  // The 15 columns take 14 parameters because reported is the literal 0; id and dt are filled in
  // by the table.
  sqlite3_prepare_v2(db,
                     "INSERT INTO events (violated_rule, exec_path, exec_cdhash, exec_signing_id, exec_team_id, "
                     "exec_sha256, exec_is_notarized, responsible_path, responsible_cdhash, responsible_signing_id, "
                     "responsible_team_id, responsible_sha256, responsible_is_notarized, reported, profile_hash) "
                     "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, 0, ?14)",
                     -1, &insert, nullptr);
  const std::string sha(64, 'a');
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kEvents; ++i) {
    const std::string path = "/Users/avery/Downloads/sample-" + std::to_string(i);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    const char* texts[] = {"BenchRule", path.c_str(), "3f2a9c0d1e", "com.example.sample", "TEAMID1234", sha.c_str()};
    // SQLite numbers parameters from 1, so p = 0 to 5 fills ?1 to ?6; the second loop's p + 8
    // fills ?8 to ?12.
    for (int p = 0; p < 6; ++p) sqlite3_bind_text(insert, p + 1, texts[p], -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(insert, 7, 1);
    const char* responsible[] = {"/bin/zsh", "", "", "", ""};
    for (int p = 0; p < 5; ++p) sqlite3_bind_text(insert, p + 8, responsible[p], -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(insert, 13, 0);
    sqlite3_bind_int64(insert, 14, i);
    sqlite3_step(insert);
    // Without the reset, the next event's binds would fail with SQLITE_MISUSE, as the statement
    // has already been stepped.
    sqlite3_reset(insert);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // The statement goes first: sqlite3_close refuses to close a connection that still has
  // unfinalized statements.
  sqlite3_finalize(insert);
  sqlite3_close(db);
  fs::remove_all(folder);
  return seconds;
}

// Sorts its own copy, so the caller's order stays. The list must not be empty; five values give
// index 2, the third smallest.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main() {
  std::vector<double> ours;
  std::vector<double> plain;
  for (int round = 0; round < kRounds; ++round) {
    // Rounds 0, 2 and 4 start with the provider, 1 and 3 with plain SQLite, so neither side always
    // runs first.
    if (round % 2 == 0) {
      ours.push_back(providerSeconds());
      plain.push_back(plainSeconds());
    } else {
      plain.push_back(plainSeconds());
      ours.push_back(providerSeconds());
    }
  }
  // Medians of 0.5 s and 0.25 s, for example, give 1000 and 2000 events/s, a ratio of 0.5: the
  // provider may take twice as long and still meet the goal.
  const double oursRate = kEvents / median(ours);
  const double plainRate = kEvents / median(plain);
  std::printf("payloads provider:     %9.0f events/s (median of %d rounds of %d)\n", oursRate, kRounds, kEvents);
  std::printf("plain SQLite inserts:  %9.0f events/s (one transaction per event)\n", plainRate);
  std::printf("provider / plain: %.3f (goal: at least 0.5)\n", oursRate / plainRate);
  return 0;
}
