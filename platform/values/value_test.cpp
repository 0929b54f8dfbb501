/*
 * Checks the value type's equality rules, that equal values hash alike, and that typed reads and
 * key lookups give nothing on a mismatch.
 */
#include "platform/values/value.h"

#include <gtest/gtest.h>

#include <unordered_set>

namespace vorne {
namespace {

TEST(ValueTest, IntegersCompareByNumberWhateverTheirSignedness) {
  EXPECT_EQ(Value(5), Value(5u));
  EXPECT_EQ(hashValue(Value(5)), hashValue(Value(5u)));
  // Both numbers have the same 64-bit pattern, so comparing after a cast to one signedness would
  // call them equal.
  EXPECT_NE(Value(-1), Value(UINT64_MAX));
  EXPECT_NE(Value(1), Value(true));
  EXPECT_NE(Value(1), Value(1.0));
  EXPECT_EQ(Value(UINT64_MAX).asInt64(), std::nullopt);
  EXPECT_EQ(Value(-3).asUInt64(), std::nullopt);
}

TEST(ValueTest, NestedContainersCompareAndHashByContent) {
  Dictionary manifest{{"Identifier", "com.orvel.test"}, {"RunEvents", Array{0, 1}}};
  Value a(manifest), b(manifest);
  EXPECT_EQ(a, b);
  std::unordered_set<Value> set{a};
  EXPECT_TRUE(set.contains(b));
  ASSERT_NE(a.find("RunEvents"), nullptr);
  EXPECT_EQ(a.find("RunEvents")->asArray()->size(), 2u);
  EXPECT_EQ(a.find("Missing"), nullptr);
  EXPECT_EQ(Value("x").find("Identifier"), nullptr);
}

}  // namespace
}  // namespace vorne
