#pragma once
// Restores the automatic-update settings the Yeth malware switches off, by
// deleting its keys from the preference file so the system's defaults apply
// again: YethSoftwareUpdateRemediation for the software-update service,
// YethCommerceRemediation for the application store.

#include <string>
#include <vector>

#include "engine/core/remediation/remediation.h"

namespace valdrin::engine {

inline constexpr const char* kSoftwareUpdatePreferencesPath = "/Library/Preferences/com.orvel.SoftwareUpdate.plist";
inline constexpr const char* kCommercePreferencesPath = "/Library/Preferences/com.orvel.commerce.plist";

// What one preference repair works on and the texts it writes.
struct PreferenceKeysRepair {
  std::vector<std::string> keys;  // removed in this order
  std::string recordText;
  std::string badFormatMessage;
  std::string readErrorMessage;
};

// The two repairs are one design with different data.
class PreferenceKeysRemediation : public Remediation {
 public:
  const std::string& plistPath() const { return plistPath_; }

  // Reads the property list at plistPath: the regular file itself, never
  // through a link at that name, so no other file's content is copied here.
  // A dictionary that cannot be read gives an error record for the family
  // (the bad-format message for a malformed file, the read-error message for
  // anything else: missing, a link, not a regular file) and nothing more.
  // Otherwise the keys are removed, the dictionary is written back whole and
  // atomically (a new root file of mode 0644 replaces the old one), and
  // (record text, "Action") is recorded; a write that fails also writes an
  // error record for the family. Clears needsRemediation.
  void remediate() override;

 protected:
  PreferenceKeysRemediation(std::string family, std::string plistPath, const PreferenceKeysRepair& repair);

 private:
  std::string plistPath_;
  const PreferenceKeysRepair& repair_;
};

class YethSoftwareUpdateRemediation : public PreferenceKeysRemediation {
 public:
  // needsRemediation is set. Tests name another file.
  explicit YethSoftwareUpdateRemediation(std::string family, std::string plistPath = kSoftwareUpdatePreferencesPath);
};

class YethCommerceRemediation : public PreferenceKeysRemediation {
 public:
  // needsRemediation is set. Tests name another file.
  explicit YethCommerceRemediation(std::string family, std::string plistPath = kCommercePreferencesPath);
};

}  // namespace valdrin::engine
