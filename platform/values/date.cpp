#include "platform/values/date.h"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace vorne {

namespace {

using Seconds = std::chrono::duration<double>;

}  // namespace

double secondsSince1970(Date date) { return Seconds(date.time_since_epoch()).count(); }

double secondsSinceReferenceDate(Date date) { return secondsSince1970(date) - kReferenceDateSince1970; }

std::optional<Date> dateFromSecondsSince1970(double seconds) {
  if (!std::isfinite(seconds)) return std::nullopt;
  // Compare in seconds before converting: a double outside the tick range would
  // make the integer conversion undefined. One second of margin keeps whole
  // seconds plus the fraction inside it.
  constexpr double limit =
      static_cast<double>(std::chrono::floor<std::chrono::seconds>(Date::duration::max()).count() - 1);
  if (seconds >= limit || seconds <= -limit) return std::nullopt;
  // Whole seconds and the fraction apart: far from 1970 a double cannot hold
  // the nanosecond count exactly, but it holds the whole seconds.
  const double whole = std::floor(seconds);
  return Date(std::chrono::seconds(static_cast<std::int64_t>(whole)) +
              std::chrono::round<Date::duration>(Seconds(seconds - whole)));
}

std::optional<Date> dateFromSecondsSinceReferenceDate(double seconds) {
  return dateFromSecondsSince1970(seconds + kReferenceDateSince1970);
}

std::string iso8601Text(Date date) {
  using namespace std::chrono;
  const auto secondsSinceEpoch = floor<seconds>(date);
  const auto day = floor<days>(secondsSinceEpoch);
  const year_month_day ymd(day);
  const hh_mm_ss time(secondsSinceEpoch - day);
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02ld:%02ld:%02lldZ", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<long>(time.hours().count()), static_cast<long>(time.minutes().count()),
                static_cast<long long>(time.seconds().count()));
  return text;
}

}  // namespace vorne
