/*
 * Lists installed configuration profiles and removes one by its identifier. Listing runs the
 * profiler tool, parses its XML and descends from the single report through its sections to the
 * items of the device profile section; output of an unexpected shape ends in a CPErrorCode.
 * Removal runs a command-line tool below kFirstVersionWithProfileService and calls the profile
 * service from that version on. The short overloads fill in the system's tool paths and version,
 * which the longer ones take as parameters.
 */
#include "engine/utilities/profiles/config_profile.h"

#include <optional>

#include "engine/core/logging/engine_log.h"
#include "engine/utilities/runners/command_runners.h"
#include "engine/utilities/runners/cp_error_code.h"
#include "framework/runtime/utilities/base64.h"
#include "platform/profiles/profile_store.h"
#include "platform/profiles/profiler_report.h"
#include "platform/values/plist_io.h"

namespace valdrin::engine::ConfigProfile {
namespace {

namespace vp = vorne::profiles;

// The entries of a list of dictionaries; none when the value is anything else.
std::optional<std::vector<vorne::Dictionary>> dictionaries(const vorne::Value* value) {
  if (value == nullptr || value->asArray() == nullptr) return std::nullopt;
  std::vector<vorne::Dictionary> entries;
  for (const vorne::Value& item : *value->asArray()) {
    const vorne::Dictionary* dictionary = item.asDictionary();
    // One entry of another type rejects the whole list, so callers report an error instead of a
    // partial result. An empty list is still a list and gives an empty vector.
    if (dictionary == nullptr) return std::nullopt;
    entries.push_back(*dictionary);
  }
  return entries;
}

// The pointer leads into dictionary and must not outlive it. dictionaries() accepts the null given
// for a missing key.
const vorne::Value* entry(const vorne::Dictionary& dictionary, const char* key) {
  const auto found = dictionary.find(key);
  return found == dictionary.end() ? nullptr : &found->second;
}

}  // namespace

std::vector<vorne::Dictionary> installedProfiles() { return installedProfiles(vp::kSystemProfilerPath); }

std::vector<vorne::Dictionary> installedProfiles(const std::string& profilerPath) {
  const FileSystemUtils::ProcessOutput output =
      FileSystemUtils::runProcess(profilerPath, {vp::kProfilerXmlArgument, vp::kConfigurationProfileDataType});
  vorne::Value root;
  try {
    root = vorne::readPropertyList(output.standardOutput);
  } catch (const std::exception&) {
    throw CPErrorCode(CPErrorCode::badPlistOutput);
  }
  const auto reports = dictionaries(&root);
  if (!reports) throw CPErrorCode(CPErrorCode::badPlistOutput);
  // Zero or several reports count as no profiles, not as an error.
  if (reports->size() != 1) return {};
  const auto sections = dictionaries(entry(reports->front(), vp::kReportItemsKey));
  if (!sections) throw CPErrorCode(CPErrorCode::unexpectedItems);
  for (const vorne::Dictionary& section : *sections) {
    const vorne::Value* name = entry(section, vp::kReportNameKey);
    // Sections are checked in order, so a nameless one is an error only if it comes before the
    // wanted section.
    if (name == nullptr || name->asString() == nullptr) throw CPErrorCode(CPErrorCode::unexpectedPType);
    if (*name->asString() != vp::kDeviceProfilesSectionName) continue;
    auto profiles = dictionaries(entry(section, vp::kReportItemsKey));
    if (!profiles) throw CPErrorCode(CPErrorCode::unexpectedItems);
    return std::move(*profiles);
  }
  return {};
}

RemovalResult removeProfile(const std::string& identifier) {
  std::optional<vorne::OSVersion> version;
  try {
    version = vorne::currentOSVersion();
  } catch (const std::exception&) {
    // A machine whose version cannot be read is taken for a current one.
  }
  // An unread version becomes the first one with the service; as the comparison in the other
  // overload is a strict "less than", that takes the service path.
  return removeProfile(identifier, version.value_or(kFirstVersionWithProfileService), vp::kProfilesToolPath);
}

RemovalResult removeProfile(const std::string& identifier, const vorne::OSVersion& version,
                            const std::string& profilesToolPath) {
  RemovalResult result;
  if (version < kFirstVersionWithProfileService) {
    const FileSystemUtils::ProcessOutput output = FileSystemUtils::runProcess(profilesToolPath, {"-R", "-p", identifier});
    // The tool's exit status says nothing reliable: any complaint is a failure.
    if (isValidUtf8(output.standardError)) {
      // Silence on standard error means success, and other text becomes the message. If the text
      // is not valid UTF-8, both fields keep their defaults.
      result.message = output.standardError;
      result.removed = output.standardError.empty();
    }
    return result;
  }
  std::optional<vp::ProfileError> error;
  // The identity decides the scope: root removes a device profile, another user a user profile.
  // error is filled only when the call has something to report, and message is set from it just
  // then.
  result.removed = runningAsRoot() ? vp::removeDeviceProfile(identifier, error) : vp::removeUserProfile(identifier, error);
  if (error) result.message = error->description();
  return result;
}

}  // namespace valdrin::engine::ConfigProfile
