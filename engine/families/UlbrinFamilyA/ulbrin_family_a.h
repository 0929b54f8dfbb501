#pragma once
// "UVQ.Ulbrin.A": a per-user program hidden among the companion programs of
// well-known applications in "~/Library", started by a user agent named after
// it. Only a confirmed pair (the agent runs exactly that program) is removed.

#include <string>

#include "engine/core/family/malware_family.h"

namespace valdrin::engine {

class UlbrinFamilyA : public FileAndAgentFamily {
 public:
  static constexpr const char* LAUNCH_AGENTS_PATH = "Library/LaunchAgents";
  static constexpr const char* MAIN_BINARY_BASE_PATH = "Library";

  explicit UlbrinFamilyA(bool isRoot);
  // Tests: the same lists below another folder than "~".
  UlbrinFamilyA(bool isRoot, std::string home);

  // In the user run: the agent removal, then the file removal, once per
  // confirmed pair (the same two objects each time, holding every pair).
  RemediationList primaryCheck() override;
  RemediationList secondaryCheck() override { return {}; }

 private:
  std::string home_;
};

}  // namespace valdrin::engine
