#pragma once
// The Vorne version of the running machine, read from its version file.

#include <compare>
#include <optional>
#include <string>
#include <string_view>

namespace vorne {

// The version file of a Vorne machine: an XML property list whose top-level
// dictionary holds the version text under "ProductVersion". Its presence is
// what makes a machine a Vorne machine.
inline constexpr const char* kSystemVersionPath = "/System/Library/CoreServices/SystemVersion.plist";
inline constexpr const char* kProductVersionKey = "ProductVersion";

// major.minor.patch; missing parts are 0, so 13.3 == 13.3.0.
struct OSVersion {
  int major = 0;
  int minor = 0;
  int patch = 0;

  // Accepts "14", "13.3", "14.6.1" (surrounding blanks ignored); nullopt otherwise.
  static std::optional<OSVersion> parse(std::string_view text);
  std::string toString() const;

  friend auto operator<=>(const OSVersion&, const OSVersion&) = default;
};

// The version in the version file at `path`; nullopt when there is no such
// file. Throws FactsError when the file is there but holds no valid version.
std::optional<OSVersion> readOSVersion(const std::string& path = kSystemVersionPath);

// The running machine's version. Throws FactsError on a machine that is not a
// Vorne machine or whose version file is unreadable.
OSVersion currentOSVersion();

// True when the version file exists.
bool isVorneMachine();

}  // namespace vorne
