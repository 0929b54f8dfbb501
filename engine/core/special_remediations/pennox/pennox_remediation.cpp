/*
 * Runs the Pennox removal as a fixed sequence over paths built from two names. The constructor
 * derives the paths once, and remediate() checks both names before the four private steps read
 * them. The steps pass nothing to one another: each adds its outcome to the inherited action
 * record or logs an error, so a failed step does not stop the next.
 */
#include "engine/core/special_remediations/pennox/pennox_remediation.h"

#include "engine/core/remediation/action_texts.h"
#include "engine/core/special_remediations/pennox/packet_filter.h"
#include "engine/core/special_remediations/pennox/pennox_names.h"
#include "engine/utilities/paths/file_listing.h"
#include "engine/utilities/removal/file_removal.h"
#include "engine/utilities/runners/system_tools.h"

namespace valdrin::engine {

namespace {

// Every result but Succeeded reads as a failure, a path that was already absent included.
std::string_view deletionText(FileSystemUtils::FileRemovalResult result) {
  return result == FileSystemUtils::FileRemovalResult::Succeeded ? actionDeleteText : actionDeleteFailedText;
}

}  // namespace

// Checks nothing: an empty company name would give the appPath "/Library/", so the names must be
// tested before any of these paths is used.
PennoxPaths PennoxPaths::derive(const std::string& companyName, const std::string& userName) {
  return PennoxPaths{
      .companyName = companyName,
      .userName = userName,
      .userHomeDir = "/var/" + userName,
      .preferenceFilePath = "/Library/Preferences/com." + companyName + ".preferences.plist",
      .netPreferenceFilePath = "/Library/LaunchDaemons/com." + companyName + "-net.preferences.plist",
      .appPath = "/Library/" + companyName,
      .changeNetScript = "/etc/change_net_settings.sh",
      .malwarePfScript = "/etc/pf_proxy.conf",
      .commonPlistPath = "/Library/Preferences/com.common.plist",
  };
}

PennoxRemediationA::PennoxRemediationA(std::string family, const std::string& companyName,
                                       const std::string& userName)
    : Remediation(std::move(family)), paths_(PennoxPaths::derive(companyName, userName)) {
  setNeedsRemediation(true);
}

void PennoxRemediationA::remediate() {
  // The company name gets the stricter test because its whole folder is removed. This return comes
  // before the first step, so a refusal leaves the record empty.
  if (!pennox::isAcceptableName(paths_.userName) || !pennox::isRemovableCompanyFolder(paths_.companyName)) return;
  unloadDaemon();
  restoreSystemPacketFilter();
  deleteFiles();
  deleteUserAccount();
}

void PennoxRemediationA::unloadDaemon() {
  const bool unloaded = FileSystemUtils::servioctl(paths_.netPreferenceFilePath, FileSystemUtils::ServioCtl::unload);
  recordAction(paths_.netPreferenceFilePath, unloaded ? actionUnloadText : actionUnloadFailedText);
}

void PennoxRemediationA::restoreSystemPacketFilter() {
  if (!FileSystemUtils::fileExists(REAL_PF_CONF_PATH) || !FileSystemUtils::fileExists(PF_CTL_PATH)) {
    logRemediationError("Unable to find the pfctl or pf conf path.", malwareFamily());
    return;
  }
  // Also false when the filter's earlier state could not be read, even if the rules themselves
  // loaded.
  const bool reloaded = pennox::reloadSystemRules(PF_CTL_PATH, REAL_PF_CONF_PATH);
  recordAction(REAL_PF_CONF_PATH, reloaded ? actionText : actionFailedText);
}

void PennoxRemediationA::deleteFiles() {
  // The daemon's plist goes last: it was unloaded above, before it is deleted.
  for (const std::string* path : {&paths_.appPath, &paths_.changeNetScript, &paths_.malwarePfScript,
                                  &paths_.commonPlistPath, &paths_.preferenceFilePath,
                                  &paths_.netPreferenceFilePath}) {
    recordAction(*path, deletionText(FileSystemUtils::removeFile(*path)));
  }
}

void PennoxRemediationA::deleteUserAccount() {
  // Without the home folder the step ends here and an account of that name stays.
  if (!FileSystemUtils::fileExists(paths_.userHomeDir)) return;
  // The id goes with the name so that an existing account with another id is not deleted.
  if (!FileSystemUtils::deleteUserAccount(paths_.userName, PENNOX_UID)) {
    recordAction(kUserAccountLabel, actionFailedText);
    return;
  }
  recordAction(kUserAccountLabel, actionText);
  // Whatever is left in the home was not the malware's to begin with, or is
  // evidence: the folder stays.
  if (!FileSystemUtils::recursiveContents(paths_.userHomeDir).empty()) {
    logRemediationError("Malware home directory contained unexpected content.", malwareFamily());
    return;
  }
  recordAction(paths_.userHomeDir, deletionText(FileSystemUtils::removeFile(paths_.userHomeDir)));
}

}  // namespace valdrin::engine
