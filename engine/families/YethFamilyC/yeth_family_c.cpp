#include "engine/families/YethFamilyC/yeth_family_c.h"

#include <algorithm>
#include <vector>

#include "engine/core/repairs/hosts_file_remediation.h"
#include "engine/core/repairs/preference_keys_remediation.h"
#include "engine/utilities/file_reading/regular_file.h"
#include "engine/utilities/paths/file_listing.h"
#include "engine/utilities/plist/plist_helpers.h"

namespace valdrin::engine {
namespace {

// Far beyond any real hosts file; a planted giant is only searched this far.
constexpr std::uint64_t kHostsBytesRead = 1 << 20;

// One of the two preference detectors: the file, the keys that must all be
// there and all false, and the detector's name in its messages.
struct PreferenceDetector {
  const std::string& path;
  std::vector<std::string> keys;
  std::string name;
};

bool hostsFileBlocksMakerHosts(const std::string& path) {
  const auto file = reading::openRegularFile(path);
  if (!file) return false;
  const auto bytes = reading::readUpTo(file->fd.get(), kHostsBytesRead);
  if (!bytes) return false;
  const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  return std::any_of(kYethBlockedHostNames.begin(), kYethBlockedHostNames.end(),
                     [text](std::string_view host) { return text.find(host) != std::string_view::npos; });
}

// Whether the preferences have every key of the detector and all are false.
// Failures are logged for the family and count as not switched off.
bool switchedOff(const PreferenceDetector& detector, const std::string& family) {
  if (!FileSystemUtils::fileExists(detector.path)) return false;
  try {
    const auto preferences = FileSystemUtils::loadPlist(detector.path);
    for (const auto& key : detector.keys) {
      if (!preferences.contains(key)) return false;
    }
    bool anyOn = false;
    for (const auto& key : detector.keys) anyOn = FileSystemUtils::boolValue(preferences, key) || anyOn;
    return !anyOn;
  } catch (const FSUtils& failure) {
    const char* what = failure.errorCase() == FSUtils::badPlistFormat ? "Bad plist format in "
                       : failure.errorCase() == FSUtils::noPlistArg  ? "No plist argument in "
                                                                     : "Unknown error reading plist in ";
    logError(family, what + detector.name);
  } catch (...) {
    logError(family, "Unknown error reading plist in " + detector.name);
  }
  return false;
}

}  // namespace

YethDetectionData yethFamilyCData() {
  return {
      .proxyProgram = std::nullopt,
      .certificateSerials = {"AOsIak9TvrpN", "AMQhtA8ytbpl"},
      .firstJob = "~/Library/LaunchAgents/com.orvel.Melvox.music.plist",
      .secondJob = "~/Library/LaunchAgents/com.orvel.Melvox.video.plist",
      .fakeBundles = {"/Users/Shared/Trellmart.app", "~/Dokument.app", "/Applications/Dokument.app"},
  };
}

YethSystemFiles yethSystemFiles() {
  return {kEtcHostsPath, kSoftwareUpdatePreferencesPath, kCommercePreferencesPath};
}

YethFamilyC::YethFamilyC(bool isRoot) : YethFamilyC(isRoot, yethFamilyCData(), yethSystemFiles()) {}

YethFamilyC::YethFamilyC(bool isRoot, YethDetectionData data, YethSystemFiles files)
    : YethFamily(isRoot, "UVQ.Yeth.C", std::move(data)), files_(std::move(files)) {}

void YethFamilyC::checkSystemSettings(RemediationList& found) {
  // The hosts file is only a sign of this malware once something else showed it.
  if (!found.empty() && hostsFileBlocksMakerHosts(files_.hostsFile)) {
    found.push_back(std::make_shared<ResetEtcHostsRemediation>(familyName(), files_.hostsFile));
  }
  const PreferenceDetector softwareUpdate{
      files_.softwareUpdatePreferences,
      {"AutomaticCheckEnabled", "AutomaticDownload", "ConfigDataInstall", "CriticalUpdateInstall"},
      "YethSoftwareUpdateDetector"};
  if (switchedOff(softwareUpdate, familyName()) && !found.empty()) {
    found.push_back(std::make_shared<YethSoftwareUpdateRemediation>(familyName(), files_.softwareUpdatePreferences));
  }
  const PreferenceDetector store{files_.storePreferences, {"AutoUpdateRestartRequired", "AutoUpdate"},
                                 "YethCommerceDetector"};
  if (switchedOff(store, familyName()) && !found.empty()) {
    found.push_back(std::make_shared<YethCommerceRemediation>(familyName(), files_.storePreferences));
  }
}

}  // namespace valdrin::engine
