/*
 * Checks the level table, the logger, the structured logger and the process-wide handles. Tests of
 * written entries open a CapturedLog first, write through a logger, then read the entries back and
 * compare them field by field. The panic tests cannot do so, because the process dies: they run
 * the call in a death test's child process and judge how it ended or what it printed. Small local
 * types give the structured logger values that encode, have no JSON form or throw.
 */
#include "framework/runtime/logger/logger.h"

#include <signal.h>
#include <syslog.h>

#include <cmath>
#include <cstdio>
#include <optional>
#include <unordered_set>

#include <gtest/gtest.h>

#include "framework/runtime/logger/structured_logger.h"
#include "platform/log/testing.h"

namespace valdrin {
namespace {

using vorne::log::Privacy;
using vorne::log::Type;
using vorne::log::testing::CapturedLog;

// The expected rows are written out here rather than taken from the implementation's table, so a
// shifted or swapped row there fails. Warning and Error share a type and are told apart by name
// and by priority, 4 against 3.
TEST(VDLogLevel, RawValuesTypesAndSyslogPriorities) {
  struct Row {
    VDLogLevel level;
    const char* rawValue;
    Type type;
    std::int32_t syslog;
  };
  const Row rows[] = {
      {VDLogLevel::Default, "DEFAULT", Type::Default, LOG_NOTICE},
      {VDLogLevel::Debug, "DEBUG", Type::Debug, LOG_DEBUG},
      {VDLogLevel::Info, "INFO", Type::Info, LOG_INFO},
      {VDLogLevel::Warning, "WARNING", Type::Error, 4},
      {VDLogLevel::Error, "ERROR", Type::Error, 3},
      {VDLogLevel::Fault, "FAULT", Type::Fault, LOG_CRIT},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.rawValue);
    EXPECT_EQ(row.level.rawValue(), row.rawValue);
    EXPECT_EQ(row.level.toOSLogType(), row.type);
    EXPECT_EQ(row.level.toSyslogLevel(), row.syslog);
    // The way back from the name must give the same level, which also ties the table's order to
    // the enumerator's order.
    EXPECT_EQ(VDLogLevel::fromRawValue(row.rawValue), row.level);
    EXPECT_EQ(std::hash<VDLogLevel>{}(row.level), std::hash<std::string>{}(row.rawValue));
  }
}

TEST(VDLogLevel, UnknownOrDifferentlyCasedNamesGiveNone) {
  // Covers wrong case, empty text, a syslog-style name that is no level here, and a trailing
  // blank, which shows that nothing is trimmed.
  for (const char* name : {"warning", "Warning", "", "NOTICE", "ERROR "}) {
    EXPECT_EQ(VDLogLevel::fromRawValue(name), std::nullopt) << name;
  }
}

TEST(VDLogger, EachMethodWritesItsTypeWithTheChosenPrivacy) {
  CapturedLog capture;
  VDLogger logger("LoggerTest");
  logger.debug("d", true);
  logger.critical("c", true);
  logger.info("i", false);
  logger.error("e", true);
  logger.warning("w", true);
  logger.notice("n", false);
  // Takes the level route rather than a named method; Warning must come out as the error type,
  // just as warning() does above.
  logger.emit("x", VDLogLevel::Warning, true);

  // Private text is asked for here so that "i" and "n" can be compared; the last check reads
  // without it.
  const auto entries = capture.entries({.includePrivate = true});
  struct Expected {
    const char* message;
    Type type;
    Privacy privacy;
  };
  const Expected expected[] = {
      {"d", Type::Debug, Privacy::Public},  {"c", Type::Fault, Privacy::Public},
      {"i", Type::Info, Privacy::Private},  {"e", Type::Error, Privacy::Public},
      {"w", Type::Error, Privacy::Public},  {"n", Type::Default, Privacy::Private},
      {"x", Type::Error, Privacy::Public},
  };
  // Fatal on purpose: with a different count, the loop below could index past the end of the
  // expected rows.
  ASSERT_EQ(entries.size(), std::size(expected));
  for (std::size_t i = 0; i < entries.size(); ++i) {
    SCOPED_TRACE(expected[i].message);
    EXPECT_EQ(entries[i].message, expected[i].message);
    EXPECT_EQ(entries[i].type, expected[i].type);
    EXPECT_EQ(entries[i].privacy, expected[i].privacy);
    EXPECT_EQ(entries[i].subsystem, kFrameworkLogSubsystem);
    EXPECT_EQ(entries[i].category, "LoggerTest");
  }
  // Read without asking for private text, the private messages are redacted.
  EXPECT_EQ(capture.messages(), (std::vector<std::string>{"d", "c", "<private>", "e", "w", "<private>", "x"}));
}

TEST(VDLogger, TraceAndNullHandleWriteNothing) {
  CapturedLog capture;
  VDLogger logger(kPluginLogSubsystem, "Silent");
  // Called while the handle is still valid, so the empty capture shows that trace itself writes
  // nothing, not that the handle was missing.
  logger.trace("never written");
  logger.setLogger(nullptr);
  logger.error("dropped", true);
  logger.emit("dropped", VDLogLevel::Fault, true);
  logger.signpostBegin("Plugin_Total_Runtime");
  // The null handle given at construction is a separate case from the one set later through
  // setLogger.
  VDLogger fromNull(VDLogHandle{});
  fromNull.info("dropped", true);
  EXPECT_TRUE(capture.entries().empty());
}

TEST(VDLogger, SignpostsPairByNameWithoutStateInTheLogger) {
  CapturedLog capture;
  VDLogger logger(kPluginLogSubsystem, "Plugin");
  // This name never gets a begin, so a logger that tracked open intervals would drop or change the
  // entry and fail the count of three.
  logger.signpostEnd("Calculating SHA256 hash");  // no begin first: written as it is
  logger.signpostBegin("Plugin_Total_Runtime");
  logger.signpostEnd("Plugin_Total_Runtime");

  const auto entries = capture.entries();
  ASSERT_EQ(entries.size(), 3u);
  const vorne::log::SignpostKind kinds[] = {vorne::log::SignpostKind::End, vorne::log::SignpostKind::Begin,
                                            vorne::log::SignpostKind::End};
  const char* names[] = {"Calculating SHA256 hash", "Plugin_Total_Runtime", "Plugin_Total_Runtime"};
  for (std::size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(entries[i].signpost, kinds[i]);
    EXPECT_EQ(entries[i].signpostName, names[i]);
    EXPECT_EQ(entries[i].signpostId, vorne::log::kExclusiveSignpostId);
    EXPECT_EQ(entries[i].message, "enableTelemetry=YES");
  }
}

TEST(VDLoggerDeathTest, PanicWritesAFaultThenAborts) {
  // The empty pattern accepts whatever the child prints; only its death is checked here.
  EXPECT_DEATH(VDLogger("LoggerTest").panic("the end", true), "");
}

// panic goes through critical, so a subclass that changes critical changes panic.
class RecordingCritical : public VDLogger {
 public:
  using VDLogger::VDLogger;
  void critical(std::string_view message, bool isPublic) override {
    // Printed to stderr because that is the output a death test can match from the parent process.
    // The explicit length is needed since a string_view need not end in a null character.
    std::fprintf(stderr, "critical(%.*s, %s)\n", static_cast<int>(message.size()), message.data(),
                 isPublic ? "public" : "private");
    VDLogger::critical(message, isPublic);
  }
};

TEST(VDLoggerDeathTest, PanicWritesThroughCritical) {
  // Checks both halves of panic: the text and privacy reach the override, and the process then
  // ends by SIGABRT rather than by a normal exit.
  EXPECT_EXIT(RecordingCritical("LoggerTest").panic("the end", false), ::testing::KilledBySignal(SIGABRT),
              "critical\\(the end, private\\)");
}

struct Finding {
  std::string path;
  int count;
  vorne::json::Json toJson() const { return {{"path", path}, {"count", count}}; }
};

struct NotFinite {
  // NaN has no JSON form, so building this value works and the failure comes only when it is
  // written out.
  vorne::json::Json toJson() const { return {{"ratio", std::nan("")}}; }
};

struct Throwing {
  // Fails earlier than NotFinite, inside toJson itself, before there is anything to write.
  vorne::json::Json toJson() const { throw std::runtime_error("cannot encode"); }
};

TEST(VDStructuredLogger, WritesOneCompactPublicLineUnderTheStructuredCategory) {
  CapturedLog capture;
  VDStructuredLogger logger("VDEvent");
  logger.logJson(Finding{"/Users/a/x", 2});
  logger.logJson(vorne::json::Json::array({1, "two"}));

  const auto entries = capture.entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].subsystem, kFrameworkLogSubsystem);
  EXPECT_EQ(entries[0].category, "VDEvent.structured");
  EXPECT_EQ(entries[0].type, Type::Default);
  EXPECT_EQ(entries[0].privacy, Privacy::Public);
  // Pins the exact line: no blanks, slashes escaped as \/, and path before count, so the keys keep
  // the order they were given in rather than being sorted.
  EXPECT_EQ(entries[0].message, R"({"path":"\/Users\/a\/x","count":2})");
  EXPECT_EQ(entries[1].message, R"([1,"two"])");
}

TEST(VDStructuredLogger, OtherInitialisersKeepTheCategoryAsGiven) {
  CapturedLog capture;
  // A plain int has no toJson(), so this goes through the branch that builds the JSON value
  // directly.
  VDStructuredLogger(kFrameworkLogSubsystem, "Plain").logJson(1);
  VDStructuredLogger(std::make_shared<vorne::log::Log>("s", "c")).logJson(2);
  const auto entries = capture.entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].category, "Plain");
  EXPECT_EQ(entries[1].category, "c");
}

TEST(VDStructuredLogger, EncodingFailuresAreSwallowed) {
  CapturedLog capture;
  VDStructuredLogger logger("VDEvent");
  // Both calls must return normally: an escaping exception would fail the test, and a partly
  // written line would show up in the capture.
  logger.logJson(NotFinite{});
  logger.logJson(Throwing{});
  EXPECT_TRUE(capture.entries().empty());
}

TEST(ProcessLogHandles, AreMadeOnceWithTheirSubsystemsAndCategories) {
  vorne::log::Log* vdp = valdrinGetVDPLog();
  vorne::log::Log* behavior = valdrinGetBehaviorLog();
  ASSERT_NE(vdp, nullptr);
  ASSERT_NE(behavior, nullptr);
  // The same pointer on a second call shows that the handle is kept, not made anew.
  EXPECT_EQ(vdp, valdrinGetVDPLog());
  EXPECT_EQ(behavior, valdrinGetBehaviorLog());
  EXPECT_EQ(vdp->subsystem(), "com.orvel.valdrin");
  EXPECT_EQ(vdp->category(), "libValdrinPayloads");
  EXPECT_EQ(behavior->subsystem(), "com.orvel.Valdrin");
  EXPECT_EQ(behavior->category(), "behavior");
}

}  // namespace
}  // namespace valdrin
