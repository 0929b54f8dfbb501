#pragma once
// "UVQ.JQD51.A": a per-user infection posing as a media player's installer,
// started by one fixed Servio agent. The secondary check of the user's run
// removes the agent and the whole application bundle it starts.

#include <string>

#include "engine/core/family/malware_family.h"

namespace valdrin::engine {

// The variant's files. Tests name copies elsewhere.
struct JQD51Paths {
  std::string plistPath = "~/Library/LaunchAgents/com.GetSorvantaPlayer.plist";
  std::string binaryPath = "~/Library/Lorwyn/GetSorvantaPlayer.app/Contents/Vorne/GetSorvantaPlayer";
  std::string bundlePath = "~/Library/Lorwyn/GetSorvantaPlayer.app";
};

class JQD51FamilyA : public FileAndAgentFamily {
 public:
  explicit JQD51FamilyA(bool isRoot);
  JQD51FamilyA(bool isRoot, JQD51Paths paths);

  const JQD51Paths& paths() const { return paths_; }

  // Nothing in a root run. When the agent's first argument is the program's
  // expanded path (a "~" form never matches): the agent removal (the plist
  // in its "~" form) and the file removal (the expanded bundle). Errors
  // reading the agent are logged under the family's name.
  RemediationList secondaryCheck() override;

 private:
  JQD51Paths paths_;
};

}  // namespace valdrin::engine
