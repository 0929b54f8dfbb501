// The hand-built stored line must be byte for byte what the JSON writer gives,
// or lines written by the hot path and by encodeEntry would differ.

#include "platform/log/line.h"

#include <gtest/gtest.h>

#include <chrono>

#include "platform/json/json.h"
#include "platform/log/entry.h"

namespace vorne::log::internal {
namespace {

std::string lineOf(const Entry& entry) {
  timespec time{};
  char text[kTimeTextSize];
  formatTime(time, text);
  std::string line = std::string(kLineStart) + std::string(text, sizeof text) + std::string(kTimeEnd) +
                     processFields(static_cast<pid_t>(entry.pid), entry.process) +
                     handleFields(entry.subsystem, entry.category);
  std::optional<SignpostFields> signpost;
  if (entry.signpost) signpost = SignpostFields{*entry.signpost, entry.signpostName, entry.signpostId};
  appendEntryFields(line, entry.type, entry.privacy, entry.message, signpost);
  return line;
}

TEST(StoredLine, MatchesTheJsonWriterForEveryKindOfText) {
  const std::string texts[] = {
      "",
      "plain text",
      "Path[/Users/ann/Library/a b.plist]",
      "quote \" backslash \\ slash / percent %s %{public}s",
      "controls \b\f\n\r\t \x01 \x1f \x7f",
      std::string("zero \0 inside", 13),
      "UTF-8: \xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
      "not UTF-8: \xff \xc3 \xe2\x82 \xed\xa0\x80 \xf4\x90\x80\x80 \xc0\xaf end",
      "truncated at the end \xe2\x82",
  };
  for (const auto& text : texts) {
    SCOPED_TRACE(::testing::PrintToString(text));
    Entry entry;
    entry.time = "1970-01-01T00:00:00.000000Z";
    entry.pid = 4242;
    entry.process = text;
    entry.subsystem = text;
    entry.category = text;
    entry.type = Type::Fault;
    entry.privacy = Privacy::Private;
    entry.message = text;
    EXPECT_EQ(lineOf(entry), encodeEntry(entry));
    entry.signpost = SignpostKind::End;
    entry.signpostName = text;
    entry.signpostId = kExclusiveSignpostId;
    EXPECT_EQ(lineOf(entry), encodeEntry(entry));
  }
}

TEST(StoredLine, TimeTextMatchesTheDateWriter) {
  const long long seconds[] = {0, 59, 951782400 /* 2000-02-29 */, 4107542399 /* 2100-02-28T23:59:59 */,
                               4107542400, 1704067199};
  const long nanos[] = {0, 999, 1000, 123456789, 999999999};
  for (const auto second : seconds) {
    for (const auto nano : nanos) {
      const timespec time{static_cast<time_t>(second), nano};
      char text[kTimeTextSize];
      formatTime(time, text);
      const auto date = std::chrono::system_clock::time_point(std::chrono::seconds(second) +
                                                              std::chrono::nanoseconds(nano));
      EXPECT_EQ(std::string(text, sizeof text), json::dateText(date, 6)) << second << " " << nano;
    }
  }
}

}  // namespace
}  // namespace vorne::log::internal
