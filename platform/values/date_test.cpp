/*
 * Pins the conversions between Date, seconds counted from either epoch and ISO-8601 text, with the
 * cases where no date can be formed.
 */
#include "platform/values/date.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vorne {
namespace {

using namespace std::chrono;

TEST(DateTest, ConvertsBetweenBothEpochs) {
  const Date reference = sys_days(year(2001) / 1 / 1);
  EXPECT_EQ(secondsSince1970(reference), 978307200.0);
  EXPECT_EQ(secondsSinceReferenceDate(reference), 0.0);
  EXPECT_EQ(dateFromSecondsSinceReferenceDate(0), reference);
  EXPECT_EQ(dateFromSecondsSince1970(978307200.0), reference);
  // The floor of -1.25 is -2, leaving a fraction of 0.75; together they give -1250 ms again.
  EXPECT_EQ(dateFromSecondsSince1970(-1.25), Date(-1250ms));
  EXPECT_EQ(secondsSince1970(Date(1500ms)), 1.5);
}

TEST(DateTest, NoDateFromNumbersOutsideItsRange) {
  // NaN and the infinities fail the finiteness check, while 1e19 is finite but far beyond the
  // range, even after the reference offset is added.
  for (double seconds : {std::nan(""), std::numeric_limits<double>::infinity(),
                         -std::numeric_limits<double>::infinity(), 1e19, -1e19}) {
    EXPECT_EQ(dateFromSecondsSince1970(seconds), std::nullopt) << seconds;
    EXPECT_EQ(dateFromSecondsSinceReferenceDate(seconds), std::nullopt) << seconds;
  }
}

TEST(DateTest, Iso8601TextIsUtcInWholeSeconds) {
  EXPECT_EQ(iso8601Text(Date()), "1970-01-01T00:00:00Z");
  EXPECT_EQ(iso8601Text(sys_days(year(2024) / 2 / 29) + 12h + 34min + 56s + 999ms), "2024-02-29T12:34:56Z");
  // Before 1970 the fraction is cut toward the past, not toward zero.
  EXPECT_EQ(iso8601Text(Date(-500ms)), "1969-12-31T23:59:59Z");
  // Close to the early end of the range; days before 1970 are negative counts here.
  EXPECT_EQ(iso8601Text(sys_days(year(1700) / 3 / 1)), "1700-03-01T00:00:00Z");
}

}  // namespace
}  // namespace vorne
