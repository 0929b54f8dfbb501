#pragma once
// Writes the default hosts file back, dropping whatever entries the malware
// added (it blocks the maker's update and certificate hosts there).

#include <string>
#include <string_view>

#include "engine/core/remediation/remediation.h"

namespace valdrin::engine {

inline constexpr const char* kEtcHostsPath = "/etc/hosts";

// The system's default hosts file: 200 bytes, nine lines, no line feed after
// the last.
inline constexpr std::string_view kDefaultHostsText =
    "##\n"
    "# Host Database\n"
    "#\n"
    "# localhost is used to configure the loopback interface\n"
    "# when the system is booting.  Do not change this entry.\n"
    "##\n"
    "127.0.0.1\tlocalhost\n"
    "255.255.255.255\tbroadcasthost\n"
    "::1\tlocalhost";

class ResetEtcHostsRemediation : public Remediation {
 public:
  // needsRemediation is set. Tests name another file.
  explicit ResetEtcHostsRemediation(std::string family, std::string hostsPath = kEtcHostsPath);

  const std::string& hostsPath() const { return hostsPath_; }

  // Replaces the whole file atomically with kDefaultHostsText (mode 0644,
  // whatever was at the name replaced, never followed): ("Etc hosts file
  // reset", "Action") when that worked; else the error record "Unknown error
  // resetting etc hosts" for the family and the old file as it was. Clears
  // needsRemediation.
  void remediate() override;

 private:
  std::string hostsPath_;
};

}  // namespace valdrin::engine
