// The engine's error, file-action and family entries leave tracer records
// and general log lines; its progress entries leave nothing.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/core/logging/engine_log.h"

#include <unistd.h>

#include "engine/core/logging/file_action_log.h"
#include "platform/log/testing.h"
#include "platform/messagetracer/testing.h"

namespace valdrin::engine {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Covers both one-argument error forms, which have to leave the same traces. The second message
// contains "%@" to show that the text is written as it stands: read as a format, it would be
// altered or would take an argument that nobody passed.
TEST(EngineLog, AnErrorIsOneTracerRecordAndOneGeneralLine) {
  vorne::log::testing::CapturedLog log;
  vorne::messagetracer::testing::CapturedRecords tracer;
  logError("Error removing file x.plist");
  logErrorMessage("%@ stays text");
  const auto records = tracer.records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].domain, "com.orvel.znkv3.error");
  EXPECT_EQ(records[0].level, 5);
  EXPECT_THAT(records[0].values, ElementsAre(std::pair<std::string, std::string>(
                                     "com.orvel.message.error", "Error removing file x.plist")));
  // Both messages come back in call order under the one key, so logErrorMessage writes to the same
  // domain and key as logError.
  EXPECT_THAT(tracer.values("com.orvel.znkv3.error", "com.orvel.message.error"),
              ElementsAre("Error removing file x.plist", "%@ stays text"));
  EXPECT_THAT(log.messages(), ElementsAre("err Error removing file x.plist", "err %@ stays text"));
  // The general line carries no subsystem and the default type; only its "err " prefix marks it as
  // an error.
  const auto entries = log.entries();
  EXPECT_EQ(entries[0].subsystem, "");
  EXPECT_EQ(entries[0].type, vorne::log::Type::Default);
}

// The two forms take their arguments in opposite order: logError has the family first,
// logRemediationError the message first. Both parameters are string views, so a swapped call still
// compiles and only the joined text shows it.
TEST(EngineLog, TheTwoErrorFormsOfAFamily) {
  vorne::log::testing::CapturedLog log;
  vorne::messagetracer::testing::CapturedRecords tracer;
  logError("UVQ.JQD1.A", "Bad plist format");
  logRemediationError("Unload failed %s", "UVQ.JQD1.B");
  // The record joins family and message; logError's line holds the message
  // alone, logRemediationError's the joined text. Neither is a format.
  EXPECT_THAT(tracer.values("com.orvel.znkv3.error", "com.orvel.message.error"),
              ElementsAre("UVQ.JQD1.A: Bad plist format", "UVQ.JQD1.B: Unload failed %s"));
  EXPECT_THAT(log.messages(), ElementsAre("Bad plist format", "UVQ.JQD1.B: Unload failed %s"));
}

// The first list has three strings, so its last key has no value and the call writes nothing, not
// even the complete file_name pair before it. The second list pairs up and is written as usual,
// which shows that a dropped list does not affect the next call. One record in total is therefore
// expected.
TEST(EngineLog, AListThatDoesNotPairUpIsDroppedWhole) {
  vorne::messagetracer::testing::CapturedRecords tracer;
  writeTracerRecord("com.orvel.znkv3.file_action", {"com.orvel.message.file_name", "a", "com.orvel.message.file_status"});
  writeTracerRecord("com.orvel.znkv3.file_action", {"com.orvel.message.file_name", "b"});
  const auto records = tracer.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, 5);
  EXPECT_EQ(records[0].values, (Pairs{{"com.orvel.message.file_name", "b"}}));
}

// Three shapes of path: absolute, starting with a tilde, and a bare name that has no folder to
// remove. Each record holds two pairs in a fixed order, file name first, and the comparison is on
// the whole list, so a folder leaking into any value or an extra pair fails it.
TEST(EngineLog, AFileActionRecordsTheFileNameOnly) {
  vorne::messagetracer::testing::CapturedRecords tracer;
  logFileAction("/Library/LaunchAgents/com.evil.agent.plist", "Unload");
  logFileAction("~/Library/Application Support/Evil/evil", "Delete failed");
  logFileAction("evil.app", "Delete");
  const auto records = tracer.records("com.orvel.znkv3.file_action");
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].values, (Pairs{{"com.orvel.message.file_name", "com.evil.agent.plist"},
                                      {"com.orvel.message.file_status", "Unload"}}));
  EXPECT_EQ(records[1].values, (Pairs{{"com.orvel.message.file_name", "evil"},
                                      {"com.orvel.message.file_status", "Delete failed"}}));
  EXPECT_EQ(records[2].values,
            (Pairs{{"com.orvel.message.file_name", "evil.app"}, {"com.orvel.message.file_status", "Delete"}}));
}

// The counts are of pairs, not of distinct paths. In the first case the plist appears twice, once
// unloaded and once deleted, so files_found is 3 for two files and files_removed is 2. In the
// third case "Delete failed" is the one error: "Unload failed" is not counted, and the lower-case
// "delete" is not a removal.
TEST(EngineLog, AFamilyResultIsCountedRecordedAndListed) {
  const struct {
    const char* name;
    std::vector<ActionRecord> records;
    Pairs counts;  // empty: nothing at all is written
    std::string text;
  } cases[] = {
      {"job unloaded and deleted, one file deleted",
       {{"/Library/LaunchAgents/com.evil.plist", "Unload"},
        {"/Library/LaunchAgents/com.evil.plist", "Delete"},
        {"/Library/Evil/evil", "Delete"}},
       {{"com.orvel.message.errors_found", "0"},
        {"com.orvel.message.files_found", "3"},
        {"com.orvel.message.files_removed", "2"}},
       "Found UVQ.Test.A infection.\n"
       "/Library/LaunchAgents/com.evil.plist: Unload\n"
       "/Library/LaunchAgents/com.evil.plist: Delete\n"
       "/Library/Evil/evil: Delete\n"},
      {"only logged paths",
       {{"/tmp/a", "Log"}, {"/tmp/b", "Log"}},
       {{"com.orvel.message.errors_found", "0"},
        {"com.orvel.message.files_found", "2"},
        {"com.orvel.message.files_removed", "0"}},
       "Found UVQ.Test.A infection.\n/tmp/a: Log\n/tmp/b: Log\n"},
      {"failures count only exact texts",
       {{"/tmp/a", "Delete failed"}, {"/tmp/b", "Unload failed"}, {"/tmp/c", "delete"}, {"/tmp/%@", "Action"}},
       {{"com.orvel.message.errors_found", "1"},
        {"com.orvel.message.files_found", "4"},
        {"com.orvel.message.files_removed", "0"}},
       "Found UVQ.Test.A infection.\n/tmp/a: Delete failed\n/tmp/b: Unload failed\n/tmp/c: delete\n"
       "/tmp/%@: Action\n"},
      {"nothing found", {}, {}, ""},
  };
  // The captures are made anew for each case, so the exact record and message counts below cover
  // one call of reportFamilyResult.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    vorne::log::testing::CapturedLog log;
    vorne::messagetracer::testing::CapturedRecords tracer;
    reportFamilyResult("UVQ.Test.A", c.records);
    // Empty counts mark the case without findings. It must leave both logs untouched, and the
    // continue skips the checks that index into two records.
    if (c.counts.empty()) {
      EXPECT_THAT(tracer.records(), IsEmpty());
      EXPECT_THAT(log.messages(), IsEmpty());
      continue;
    }
    const auto records = tracer.records();
    // The order is part of the check: the counts come first, then the record that names the
    // family.
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].domain, "com.orvel.znkv3.completion");
    EXPECT_EQ(records[0].values, c.counts);
    EXPECT_EQ(records[1].domain, "com.orvel.znkv3.family");
    EXPECT_EQ(records[1].values, (Pairs{{"com.orvel.message.family_removed", "UVQ.Test.A"}}));
    // The whole listing is one general-log message with line breaks inside it, not one message per
    // pair.
    EXPECT_THAT(log.messages(), ElementsAre(c.text));
  }
}

// The near misses matter as much as the hits: "Shared" is no user's home, "/Users" alone names no
// user, and "/users" shows that the comparison is case-sensitive. A trailing slash after the home
// folder still gives a bare "~".
TEST(EngineLog, SanitizedPathsHideTheUsersHome) {
  char here[4096];
  // A relative path is resolved against the working directory, so the last case builds its
  // expected text from it. That text holds only when the tests run outside a home folder under
  // /Users; inside one, the result would start with "~".
  ASSERT_NE(::getcwd(here, sizeof here), nullptr);
  const struct {
    std::string path;
    std::string shown;
  } cases[] = {
      {"/Users/alice/Library/x", "~/Library/x"},
      {"/Users/alice", "~"},
      {"/Users/alice/", "~"},
      {"/Users/Shared/x", "/Users/Shared/x"},
      {"/Users/Shared", "/Users/Shared"},
      {"/Users", "/Users"},
      {"/Library/x", "/Library/x"},
      {"/users/alice/x", "/users/alice/x"},
      {"relative/x", std::string(here) + "/relative/x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sanitizedPath(vorne::FileURL(c.path)), c.shown) << c.path;
  }
}

// Both logs are captured, since a progress message that reached either of them would break the
// promise that callers may pass any text.
TEST(EngineLog, ProgressMessagesAreDiscarded) {
  vorne::log::testing::CapturedLog log;
  vorne::messagetracer::testing::CapturedRecords tracer;
  debugLog("debug");
  verboseLog("verbose");
  EXPECT_THAT(log.messages(), IsEmpty());
  EXPECT_THAT(tracer.records(), IsEmpty());
}

// The two addresses are compared because callers get a reference: it has to name one lasting
// object, not a new string per call. The root flag is state of the whole process, so the test
// expects it still unset at the start and puts it back to false for the tests that run after it.
TEST(EngineLog, ModuleValues) {
  EXPECT_EQ(defaultPermissionString(), "undefined");
  EXPECT_EQ(&defaultPermissionString(), &defaultPermissionString());
  EXPECT_FALSE(runningAsRoot());
  setRunningAsRoot(true);
  EXPECT_TRUE(runningAsRoot());
  setRunningAsRoot(false);
  EXPECT_FALSE(runningAsRoot());
}

}  // namespace
}  // namespace valdrin::engine
