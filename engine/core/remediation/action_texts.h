#pragma once
// The texts that go into a remediation's actionRecord and into the
// file-action records. The engine's counts record looks for "Delete" and
// "Delete failed" (reportFamilyResult), so these must stay as they are.

#include <string_view>

namespace valdrin::engine {

inline constexpr std::string_view actionDeleteText = "Delete";
inline constexpr std::string_view actionDeleteFailedText = "Delete failed";
inline constexpr std::string_view actionUnloadText = "Unload";
inline constexpr std::string_view actionUnloadFailedText = "Unload failed";
inline constexpr std::string_view actionQuarantineText = "Quarantine";
inline constexpr std::string_view actionQuarantineFailedText = "Quarantine failed";
inline constexpr std::string_view actionLogText = "Log";
inline constexpr std::string_view actionLoggingFailedText = "Logging failed";
inline constexpr std::string_view actionText = "Action";
inline constexpr std::string_view actionFailedText = "Action failed";

// What a remediation that records an outcome rather than an action text did.
// Its descriptions differ from the action texts above (two of them keep the
// spelling that stored records already carry).
enum class RemediationAction {
  delete_,
  deleteFailed,
  unload,
  unloadFailed,
  quarantine,
  quarantineFailed,
  log,
  loggingFailed,
  disable,
  disableFailed,
};

std::string_view description(RemediationAction action);

}  // namespace valdrin::engine
