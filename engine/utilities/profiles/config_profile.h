#pragma once
// Configuration profiles that malware families install: the machine's device
// profiles as the system profiler reports them, and the removal of one.

#include <string>
#include <vector>

#include "platform/facts/os_version.h"
#include "platform/values/value.h"

namespace valdrin::engine::ConfigProfile {

// Before this version the machine's profiles tool removes profiles; from it
// on, the configuration-profile service does.
inline constexpr vorne::OSVersion kFirstVersionWithProfileService {10, 14, 0};

struct RemovalResult {
  bool removed = false;
  std::string message;
};

// The device profiles of the system profiler's report (profiler_report.h),
// each dictionary as reported. An empty list when the report's list does not
// hold exactly one dictionary or has no device-profiles section. Throws
// CPErrorCode: badPlistOutput (no property list, or no list of dictionaries
// at the root), unexpectedItems (an "_items" missing or no list of
// dictionaries), unexpectedPType (a section without a "_name" text), and the
// runner's profilesBinNotFound.
std::vector<vorne::Dictionary> installedProfiles();
std::vector<vorne::Dictionary> installedProfiles(const std::string& profilerPath);

// Removes the profile with this identifier. Before
// kFirstVersionWithProfileService through the profiles tool ("-R", "-p",
// identifier): removed when it writes nothing on standard error, whatever its
// exit status, and the message is what it wrote (throws the runner's
// profilesBinNotFound when it is missing). Otherwise, and when the version
// cannot be read, through the service: the device profile when the engine
// runs as root, else the user's; the message is the service's error, if any.
RemovalResult removeProfile(const std::string& identifier);
RemovalResult removeProfile(const std::string& identifier, const vorne::OSVersion& version,
                            const std::string& profilesToolPath);

}  // namespace valdrin::engine::ConfigProfile
