/*
 * Turns log levels to and from their text through one table, and picks the unified log type each
 * level is written as.
 */
#include "service/logger/log_level.h"

namespace valdrin::service {

namespace {

// Entries must keep the order of VDLogLevel::Case, since both directions index by its number:
// Warning is 3, so "WARNING" is entry 3.
constexpr const char* kRawValues[] = {"DEFAULT", "DEBUG", "INFO", "WARNING", "ERROR", "FAULT"};

}  // namespace

std::optional<VDLogLevel> VDLogLevel::fromRawValue(std::string_view rawValue) {
  for (int i = 0; i <= Fault; ++i) {
    if (rawValue == kRawValues[i]) return VDLogLevel(static_cast<Case>(i));
  }
  return std::nullopt;
}

std::string VDLogLevel::rawValue() const { return kRawValues[value_]; }

vorne::log::Type VDLogLevel::toOSLogType() const {
  switch (value_) {
    case Default:
      return vorne::log::Type::Default;
    case Debug:
      return vorne::log::Type::Debug;
    case Info:
      return vorne::log::Type::Info;
    case Warning:
    case Error:
      return vorne::log::Type::Error;
    case Fault:
      return vorne::log::Type::Fault;
  }
  return vorne::log::Type::Default;
}

}  // namespace valdrin::service
