/*
 * Checks the logger and the error-text helpers through what they leave behind. Most logger tests
 * create a CapturedLog first, then log, then compare the captured entries with the expected type,
 * privacy, subsystem, category and text. Subclasses that override emit() or notice() show how
 * calls are routed inside VDLogger without reading the log. The error-text tests depend on errno
 * and on a replaceable message lookup, both of which outlive a single call, so each test sets the
 * state it needs before it compares.
 */
#include "service/logger/logger.h"

#include <fcntl.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <unordered_set>

#include "platform/codesign/status.h"
#include "platform/log/testing.h"
#include "service/logger/error_text.h"

namespace valdrin::service {
namespace {

using vorne::log::Entry;
using vorne::log::Privacy;
using vorne::log::Type;
using vorne::log::testing::CapturedLog;

TEST(ServiceLogLevel, RawValuesAndLogTypes) {
  struct Row {
    VDLogLevel level;
    const char* raw;
    Type type;
  };
  const Row rows[] = {
      {VDLogLevel::Default, "DEFAULT", Type::Default}, {VDLogLevel::Debug, "DEBUG", Type::Debug},
      {VDLogLevel::Info, "INFO", Type::Info},          {VDLogLevel::Warning, "WARNING", Type::Error},
      {VDLogLevel::Error, "ERROR", Type::Error},       {VDLogLevel::Fault, "FAULT", Type::Fault},
  };
  // Warning and Error share Type::Error, so a level can be recovered from its raw text but not
  // from its log type.
  for (const auto& row : rows) {
    EXPECT_EQ(row.level.rawValue(), row.raw);
    EXPECT_EQ(row.level.toOSLogType(), row.type) << row.raw;
    EXPECT_EQ(VDLogLevel::fromRawValue(row.raw), row.level);
    // The hash of a level has to equal the hash of its raw text, not merely be consistent between
    // equal levels.
    EXPECT_EQ(std::hash<VDLogLevel>{}(row.level), std::hash<std::string>{}(row.raw));
  }
}

TEST(ServiceLogLevel, FromRawValueTakesOnlyTheExactWholeText) {
  // Near misses on purpose: wrong case, a space on either side, empty text, an unknown word, and
  // "FAULTS", which has a valid word as its prefix. A parser that trimmed, folded case or matched
  // prefixes would accept at least one of them.
  for (const char* text : {"Debug", "debug", "debug ", "DEBUG ", " DEBUG", "", "warning", "TRACE", "FAULTS"}) {
    EXPECT_EQ(VDLogLevel::fromRawValue(text), std::nullopt) << '"' << text << '"';
  }
  EXPECT_EQ(VDLogLevel::fromRawValue("DEBUG"), VDLogLevel::Debug);
}

TEST(ServiceLogger, EachLevelMethodWritesOnePublicEntryOfItsType) {
  CapturedLog capture;
  VDLogger logger("Runner");
  struct Row {
    void (VDLogger::*method)(std::string_view);
    Type type;
  };
  const Row rows[] = {
      {&VDLogger::debug, Type::Debug},   {&VDLogger::info, Type::Info},       {&VDLogger::error, Type::Error},
      {&VDLogger::warning, Type::Error}, {&VDLogger::critical, Type::Fault},  {&VDLogger::notice, Type::Default},
      {&VDLogger::log, Type::Default},
  };
  // Rows are called in table order, so entry i belongs to row i in the loop below.
  for (const auto& row : rows) (logger.*row.method)("message");
  const auto entries = capture.entries();
  // Must be an assertion that stops the test: the loop runs over the entries but also indexes
  // rows, so extra entries would read past the table.
  ASSERT_EQ(entries.size(), std::size(rows));
  for (std::size_t i = 0; i < entries.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(entries[i].type, rows[i].type);
    EXPECT_EQ(entries[i].privacy, Privacy::Public);
    EXPECT_EQ(entries[i].subsystem, "com.orvel.ValdrinFramework");
    EXPECT_EQ(entries[i].category, "Runner");
    EXPECT_EQ(entries[i].message, "message");
  }
}

TEST(ServiceLogger, TraceWritesNothing) {
  CapturedLog capture;
  VDLogger logger("Runner");
  logger.trace("");
  logger.trace("anything at all");
  EXPECT_TRUE(capture.entries().empty());
}

TEST(ServiceLogger, FormatDirectivesAreWrittenVerbatim) {
  CapturedLog capture;
  VDLogger logger(kServiceLogSubsystem, "Formats");
  // If a message were used as the format itself, these directives would ask for arguments that
  // nobody passed. The text has to come out unchanged, percent signs included.
  const std::string messages[] = {"%s", "%{public}s", "plugin %s exited %d %n %{private}@"};
  for (const auto& message : messages) logger.error(message);
  EXPECT_THAT(capture.messages(), ::testing::ElementsAreArray(messages));
}

class RecordingLogger : public VDLogger {
 public:
  using VDLogger::VDLogger;
  // Keeps a copy, because the view need not outlive the call, and does not call the base method,
  // so nothing reaches the log.
  void emit(std::string_view message, VDLogLevel level) override {
    seen.emplace_back(std::string(message), level);
  }
  std::vector<std::pair<std::string, VDLogLevel>> seen;
};

TEST(ServiceLogger, EveryLevelGoesThroughEmit) {
  CapturedLog capture;
  RecordingLogger logger("Recording");
  logger.debug("d");
  logger.info("i");
  logger.error("e");
  logger.warning("w");
  logger.critical("c");
  logger.notice("n");
  logger.log("l");
  logger.trace("t");
  using P = std::pair<std::string, VDLogLevel>;
  // Eight calls leave seven records: trace() never reaches emit(). The warning is recorded as
  // Error, not Warning, so an override of emit() cannot tell warning() from error().
  EXPECT_THAT(logger.seen, ::testing::ElementsAre(P{"d", VDLogLevel::Debug}, P{"i", VDLogLevel::Info},
                                                   P{"e", VDLogLevel::Error}, P{"w", VDLogLevel::Error},
                                                   P{"c", VDLogLevel::Fault}, P{"n", VDLogLevel::Default},
                                                   P{"l", VDLogLevel::Default}));
  EXPECT_TRUE(capture.entries().empty());
}

TEST(ServiceLogger, LogGoesThroughNotice) {
  struct NoticeCounter : VDLogger {
    using VDLogger::VDLogger;
    // Replaces notice() without forwarding; the count reaches 1 only if log() makes a virtual call
    // to notice() instead of calling emit() directly.
    void notice(std::string_view) override { ++notices; }
    int notices = 0;
  } logger("Counting");
  logger.log("x");
  EXPECT_EQ(logger.notices, 1);
}

TEST(ServiceLogger, WritesToAGivenHandleAndNothingWithoutOne) {
  CapturedLog capture;
  VDLogger onHandle(std::make_shared<vorne::log::Log>("sub", "cat"));
  onHandle.notice("on the handle");
  // Typed as a handle because a bare nullptr converts to std::string as well, which would make the
  // constructor call ambiguous.
  VDLogger silent(VDLogHandle{});
  silent.critical("lost");
  silent.signpostBegin("Interval");
  silent.signpostEnd("Interval");
  // Dropping the handle silences a logger that was working a moment ago, so of all the calls here
  // just the first notice is captured.
  onHandle.setLogger(nullptr);
  onHandle.notice("lost too");
  const auto entries = capture.entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].subsystem, "sub");
  EXPECT_EQ(entries[0].category, "cat");
  EXPECT_EQ(entries[0].message, "on the handle");
}

TEST(ServiceLogger, SignpostsUseTheExclusiveIdentifier) {
  CapturedLog capture;
  VDLogger logger("Runner");
  logger.signpostBegin("Scan");
  logger.signpostEnd("Scan");
  const auto entries = capture.entries();
  // Begin and end arrive as two separate entries in call order; the stop on a wrong count protects
  // the indexing below.
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].signpost, vorne::log::SignpostKind::Begin);
  EXPECT_EQ(entries[1].signpost, vorne::log::SignpostKind::End);
  for (const auto& entry : entries) {
    EXPECT_EQ(entry.signpostName, "Scan");
    EXPECT_EQ(entry.signpostId, vorne::log::kExclusiveSignpostId);
    EXPECT_EQ(entry.message, "enableTelemetry=YES");
    EXPECT_EQ(entry.category, "Runner");
  }
}

TEST(ServiceLoggerDeathTest, PanicWritesAFaultThenAborts) {
  GTEST_FLAG_SET(death_test_style, "fast");  // the child must write into this test's capture
  CapturedLog capture;
  // The panic runs in a forked child, so this process survives to read the entry. The empty
  // pattern accepts whatever the child prints to stderr; the log entry is what proves the message.
  EXPECT_DEATH(VDLogger("Runner").panic("giving up"), "");
  const auto entries = capture.entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].type, Type::Fault);
  EXPECT_EQ(entries[0].message, "giving up");
}

TEST(ServiceLogger, GlobalLoggerIsMadeOnceForAllThreads) {
  CapturedLog capture;
  std::vector<VDLogger*> seen(8);
  std::vector<std::thread> threads;
  // Each thread writes only its own slot, so the vector needs no lock. The index is captured by
  // value because the loop changes it while threads are running.
  for (std::size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&seen, i] { seen[i] = &ValdrinLogger(); });
  for (auto& thread : threads) thread.join();
  // The set collapses equal addresses: a size of 1 means all eight threads got the same object.
  EXPECT_EQ(std::unordered_set<VDLogger*>(seen.begin(), seen.end()).size(), 1u);
  ValdrinLogger().notice("from the service");
  const auto entries = capture.entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].subsystem, "com.orvel.ValdrinFramework");
  EXPECT_EQ(entries[0].category, "ValdrinPluginService");
}

TEST(ServiceErrorText, ErrorToStringDescribesErrnoWhateverTheCode) {
  ASSERT_EQ(::open("/nonexistent-folder-for-valdrin/file", O_RDONLY), -1);
  // Saved at once, since the assertions that follow may make calls that change errno.
  const int failure = errno;
  ASSERT_EQ(failure, ENOENT);
  for (std::int32_t code : {-1, 0, 1, 13, 99999}) {
    // Set again on each round so that a comparison in the previous round cannot alter the errno
    // being described. The codes vary while the expected text stays that of ENOENT, which shows
    // that the argument has no influence.
    errno = failure;
    EXPECT_EQ(ErrorToString(code), std::strerror(ENOENT)) << code;
  }
}

TEST(ServiceErrorText, SecurityStatusTextComesFromTheServiceElseTheNumber) {
  errno = ENOENT;  // unrelated to the status: must not colour its text
  EXPECT_EQ(SecurityFrameworkErrorToString(vorne::kStatusCodeModified),
            *vorne::securityErrorMessage(vorne::kStatusCodeModified));
  EXPECT_EQ(SecurityFrameworkErrorToString(-12345678), std::strerror(-12345678));
  EXPECT_EQ(SecurityFrameworkErrorToString(EACCES), std::strerror(EACCES));

  // Answers for one status only, so the two checks below cover both paths: -67050 gets the
  // lookup's text, while -1 gets none and falls back to strerror.
  setSecurityErrorMessageLookup([](std::int32_t status) -> std::optional<std::string> {
    if (status == -67050) return "code failed to satisfy the requirement";
    return std::nullopt;
  });
  EXPECT_EQ(SecurityFrameworkErrorToString(-67050), "code failed to satisfy the requirement");
  EXPECT_EQ(SecurityFrameworkErrorToString(-1), std::strerror(-1));
  // The lookup is shared by the whole process; left in place, it would also answer in tests that
  // run later.
  setSecurityErrorMessageLookup(nullptr);
}

}  // namespace
}  // namespace valdrin::service
