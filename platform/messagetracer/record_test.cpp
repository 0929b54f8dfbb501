// The stored line of a record: what a writer gives comes back whole and in
// order, and lines that are no record are told apart.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/messagetracer/record.h"

namespace vorne::messagetracer {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;

// 1714557600 seconds after the epoch is 2024-05-01 10:00:00 UTC; the extra microsecond shows that
// all six digits of the fraction are written.
vorne::Date someTime() { return vorne::Date{} + std::chrono::seconds(1714557600) + std::chrono::microseconds(1); }

// The five texts make two pairs and a lone key. "z.key" is given before "a.key", so a store that
// sorted its keys would fail here.
TEST(MessageTracerRecord, KeepsKeysInTheWritersOrderAndDropsAKeyWithoutValue) {
  const std::string line =
      encodeRecord("com.x.domain", 5, {"z.key", "1", "a.key", "two words", "dangling"}, someTime(), 42, 501);
  EXPECT_EQ(line,
            R"({"time":"2024-05-01T10:00:00.000001Z","domain":"com.x.domain","level":5,"pid":42,"uid":501,)"
            R"("values":{"z.key":"1","a.key":"two words"}})");
  const auto record = decodeRecord(line);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->domain, "com.x.domain");
  EXPECT_EQ(record->level, 5);
  EXPECT_EQ(record->pid, 42);
  EXPECT_EQ(record->uid, 501u);
  EXPECT_THAT(record->values, ElementsAre(Pair("z.key", "1"), Pair("a.key", "two words")));
  EXPECT_EQ(record->value("a.key"), "two words");
  EXPECT_EQ(record->value("missing"), std::nullopt);
  // The way back through Record and recordJson must give the very same text, member order
  // included.
  EXPECT_EQ(vorne::json::write(recordJson(*record)), line);
}

TEST(MessageTracerRecord, TextsAreDataAndEveryLineStaysOneJsonLine) {
  // The break and the quotes must be escaped to stay inside one line. \xff and \xfe are not valid
  // UTF-8, so each comes back as one U+FFFD.
  const std::string hostile = std::string("%@ %n\nnext line \"quoted\" \xff\xfe");
  const auto record = decodeRecord(encodeRecord("d", 5, {"k", hostile}, someTime(), 1, 0));
  ASSERT_TRUE(record);
  EXPECT_EQ(record->value("k"), "%@ %n\nnext line \"quoted\" \uFFFD\uFFFD");
}

// The lines fail at successive checks: two do not parse, one is an array, one lacks "values", one
// has its level as text, and the last has a number as a value.
TEST(MessageTracerRecord, LinesThatAreNoRecordGiveNothing) {
  for (const char* line : {"", "not json", "[]", R"({"time":"t","domain":"d","level":5,"pid":1,"uid":0})",
                           R"({"time":"t","domain":"d","level":"5","pid":1,"uid":0,"values":{}})",
                           R"({"time":"t","domain":"d","level":5,"pid":1,"uid":0,"values":{"k":1}})"}) {
    EXPECT_FALSE(decodeRecord(line)) << line;
  }
}

}  // namespace
}  // namespace vorne::messagetracer
