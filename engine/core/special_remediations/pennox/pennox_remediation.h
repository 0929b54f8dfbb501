#pragma once
// Undoes the machine-wide installation of the Pennox proxy malware: its
// Servio daemon, its packet-filter rules (the system's own are loaded again),
// its files and company folder, and the service account it created with the
// user id 401 and a home folder under /var.

#include <cstdint>
#include <string>

#include "engine/core/remediation/remediation.h"

namespace valdrin::engine {

// The paths the installation used, derived from the company and user names
// by plain concatenation.
struct PennoxPaths {
  std::string companyName;
  std::string userName;
  std::string userHomeDir;            // "/var/" + userName
  std::string preferenceFilePath;     // "/Library/Preferences/com." + company + ".preferences.plist"
  std::string netPreferenceFilePath;  // "/Library/LaunchDaemons/com." + company + "-net.preferences.plist"
  std::string appPath;                // "/Library/" + company, a folder
  std::string changeNetScript;        // "/etc/change_net_settings.sh"
  std::string malwarePfScript;        // "/etc/pf_proxy.conf"
  std::string commonPlistPath;        // "/Library/Preferences/com.common.plist"

  static PennoxPaths derive(const std::string& companyName, const std::string& userName);
};

class PennoxRemediationA : public Remediation {
 public:
  static constexpr const char* REAL_PF_CONF_PATH = "/etc/pf.conf";  // the system's own rules
  static constexpr const char* PF_CTL_PATH = "/sbin/pfctl";          // the packet-filter control tool
  static constexpr std::int32_t PENNOX_UID = 401;                    // the malware's service account
  // The label of the account's record.
  static constexpr const char* kUserAccountLabel = "User account";

  // needsRemediation is set, and stays set: a later cycle asks the family again.
  PennoxRemediationA(std::string family, const std::string& companyName, const std::string& userName);

  const PennoxPaths& paths() const { return paths_; }
  PennoxPaths& paths() { return paths_; }

  // Does nothing at all unless both names are acceptable and the company
  // folder may be deleted (pennox_names.h). Otherwise, in order, each step
  // whatever the previous gave: unloads the daemon, reloads the system's
  // packet-filter rules with the filter left as it was, deletes the six
  // files and folders, and deletes the account and its home folder when that
  // exists and is empty. Each outcome is recorded as it happens.
  void remediate() override;

 private:
  void unloadDaemon();
  void restoreSystemPacketFilter();
  void deleteFiles();
  void deleteUserAccount();

  PennoxPaths paths_;
};

}  // namespace valdrin::engine
