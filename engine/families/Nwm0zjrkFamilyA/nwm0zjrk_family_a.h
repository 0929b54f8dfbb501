#pragma once
// "UVQ.Nwm0zjrk.A": a per-user infection whose one fixed Servio agent starts
// a helper program, recognised by three texts in it. The secondary check of
// the user's run removes the agent and the program.

#include <array>
#include <cstdint>
#include <string>

#include "engine/core/family/malware_family.h"

namespace valdrin::engine {

// The texts the program holds, all three.
inline constexpr std::array<const char*, 3> kNwm0zjrkMarkers = {"nvupdate", "NetMonitor", "getSerialNumber"};

// The variant's files. Tests name copies elsewhere.
struct Nwm0zjrkPaths {
  std::string plistPath = "~/Library/LaunchAgents/com.orvel.SearchHelper.plist";
  std::string binaryPath = "~/Library/Lorwyn/SearchHelper";
};

class Nwm0zjrkFamilyA : public FileAndAgentFamily {
 public:
  // Programs of this size or larger are never read.
  static constexpr std::uint64_t kProgramReadLimit = 70000;

  // The program's path is expanded for the run's user here.
  explicit Nwm0zjrkFamilyA(bool isRoot);
  Nwm0zjrkFamilyA(bool isRoot, Nwm0zjrkPaths paths);

  const std::string& plistPath() const { return plistPath_; }
  const std::string& binaryPath() const { return binaryPath_; }

  // Nothing in a root run. When the agent's first argument is the expanded
  // program path and the program holds the three markers: the agent removal
  // (the plist in its "~" form) and the file removal (the program). Errors
  // reading the agent are logged under the family's name.
  RemediationList secondaryCheck() override;

 private:
  std::string plistPath_;
  std::string binaryPath_;
};

}  // namespace valdrin::engine
