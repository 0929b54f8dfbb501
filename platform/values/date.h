#pragma once
// Conversions of vorne::Date to and from the numbers and texts the system
// exchanges: seconds since 1970, seconds since the platform's reference date
// (2001-01-01 00:00:00 UTC, the epoch of property-list dates) and ISO-8601 text.

#include <optional>
#include <string>

#include "platform/values/value.h"

namespace vorne {

// Seconds from 1970-01-01 00:00:00 UTC to the reference date 2001-01-01 00:00:00 UTC.
inline constexpr double kReferenceDateSince1970 = 978307200.0;

double secondsSince1970(Date date);
double secondsSinceReferenceDate(Date date);

// Empty when the number is not finite or lies outside the range a Date can hold
// (about the years 1678 to 2262): no date can be formed from it.
std::optional<Date> dateFromSecondsSince1970(double seconds);
std::optional<Date> dateFromSecondsSinceReferenceDate(double seconds);

// "2024-02-29T12:34:56Z": UTC, whole seconds (a fraction is cut off toward the past).
std::string iso8601Text(Date date);

}  // namespace vorne
