#pragma once
// The levels of the service's and scheduler's logger. The unified log has no
// warning type, so warning goes out as the error type.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/log/log.h"

namespace valdrin::service {

class VDLogLevel {
 public:
  // In the order of the levels' raw values below.
  enum Case { Default, Debug, Info, Warning, Error, Fault };

  constexpr VDLogLevel(Case value) : value_(value) {}

  // Exact, case-sensitive match of the whole text "DEFAULT", "DEBUG", "INFO",
  // "WARNING", "ERROR" or "FAULT"; anything else gives none.
  static std::optional<VDLogLevel> fromRawValue(std::string_view rawValue);

  constexpr Case value() const { return value_; }
  std::string rawValue() const;
  // default, debug, info, error (for both warning and error), fault.
  vorne::log::Type toOSLogType() const;

  friend constexpr bool operator==(VDLogLevel a, VDLogLevel b) { return a.value_ == b.value_; }

 private:
  Case value_;
};

}  // namespace valdrin::service

// Hashes like its raw value.
template <>
struct std::hash<valdrin::service::VDLogLevel> {
  std::size_t operator()(valdrin::service::VDLogLevel level) const {
    return std::hash<std::string>{}(level.rawValue());
  }
};
