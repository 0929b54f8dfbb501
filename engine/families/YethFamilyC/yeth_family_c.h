#pragma once
// "UVQ.Yeth.C": the Yeth variant whose jobs imitate the maker's media
// application and which also blocks the maker's own hosts in the hosts file
// and switches automatic updates off. Once a certificate or the proxy
// setting has shown the infection, the root run repairs those as well.

#include <array>
#include <string>
#include <string_view>

#include "engine/families/YethFamilyA/yeth_family.h"

namespace valdrin::engine {

// The maker's hosts the variant blocks, one per role, looked for in this order.
inline constexpr std::array<std::string_view, 5> kYethBlockedHostNames = {
    "certstatus.orvel.com",      // certificate status
    "swdistribution.orvel.com",  // software distribution
    "swcatalog.orvel.com",       // software-update catalog
    "swdelivery.orvel.com",      // software-update content delivery
    "metrics.orvel.com",         // metrics
};

// The system files the variant changes. Tests name copies elsewhere.
struct YethSystemFiles {
  std::string hostsFile;
  std::string softwareUpdatePreferences;
  std::string storePreferences;
};

YethDetectionData yethFamilyCData();
YethSystemFiles yethSystemFiles();

class YethFamilyC : public YethFamily {
 public:
  explicit YethFamilyC(bool isRoot);
  // Tests: the same checks over files laid out elsewhere.
  YethFamilyC(bool isRoot, YethDetectionData data, YethSystemFiles files);

  const YethSystemFiles& systemFiles() const { return files_; }

 protected:
  // The hosts file (at most its first MiB, a regular file only), then the
  // software-update and store preferences; each repair is added only when
  // something was found before it.
  void checkSystemSettings(RemediationList& found) override;

 private:
  YethSystemFiles files_;
};

}  // namespace valdrin::engine
