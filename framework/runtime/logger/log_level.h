#pragma once
// The framework's log levels. The unified log has no warning type: warning and
// error both go out as the error type, while their syslog priorities differ.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/log/log.h"

namespace valdrin {

class VDLogLevel {
 public:
  // Declaration order is the order of the levels' raw values below.
  enum Case { Default, Debug, Info, Warning, Error, Fault };

  constexpr VDLogLevel(Case value) : value_(value) {}

  // Exact, case-sensitive match of "DEFAULT", "DEBUG", "INFO", "WARNING",
  // "ERROR" or "FAULT"; any other text gives none.
  static std::optional<VDLogLevel> fromRawValue(std::string_view rawValue);

  constexpr Case value() const { return value_; }
  std::string rawValue() const;
  vorne::log::Type toOSLogType() const;
  // LOG_NOTICE, LOG_DEBUG, LOG_INFO, LOG_WARNING, LOG_ERR, LOG_CRIT.
  std::int32_t toSyslogLevel() const;

  friend constexpr bool operator==(VDLogLevel a, VDLogLevel b) { return a.value_ == b.value_; }

 private:
  Case value_;
};

}  // namespace valdrin

// Hashes like its raw value, so a level and its name land in the same bucket.
template <>
struct std::hash<valdrin::VDLogLevel> {
  std::size_t operator()(valdrin::VDLogLevel level) const { return std::hash<std::string>{}(level.rawValue()); }
};
