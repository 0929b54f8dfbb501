/*
 * Maps each log level to its name, unified log type and syslog priority through one table, so the
 * conversions cannot disagree about a level's row. A new level needs a row at the same position as
 * its enumerator.
 */
#include "framework/runtime/logger/log_level.h"

#include <syslog.h>

#include <array>

namespace valdrin {
namespace {

struct LevelFacts {
  const char* rawValue;
  vorne::log::Type type;
  std::int32_t syslogPriority;
};

// Indexed by VDLogLevel::Case.
constexpr std::array<LevelFacts, 6> kLevels{{
    {"DEFAULT", vorne::log::Type::Default, LOG_NOTICE},
    {"DEBUG", vorne::log::Type::Debug, LOG_DEBUG},
    {"INFO", vorne::log::Type::Info, LOG_INFO},
    {"WARNING", vorne::log::Type::Error, LOG_WARNING},
    {"ERROR", vorne::log::Type::Error, LOG_ERR},
    {"FAULT", vorne::log::Type::Fault, LOG_CRIT},
}};

}  // namespace

std::optional<VDLogLevel> VDLogLevel::fromRawValue(std::string_view rawValue) {
  for (std::size_t i = 0; i < kLevels.size(); ++i) {
    // The row number is the level: "WARNING" matches at index 3, which is VDLogLevel::Warning.
    if (rawValue == kLevels[i].rawValue) return VDLogLevel(static_cast<Case>(i));
  }
  return std::nullopt;
}

std::string VDLogLevel::rawValue() const { return kLevels[value_].rawValue; }

vorne::log::Type VDLogLevel::toOSLogType() const { return kLevels[value_].type; }

std::int32_t VDLogLevel::toSyslogLevel() const { return kLevels[value_].syslogPriority; }

}  // namespace valdrin
