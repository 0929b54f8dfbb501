#pragma once
// "UVQ.Zollimer.A": a script backdoor run by one fixed user agent from a
// hidden program in the home folder, which drops its helpers in "/tmp". The
// primary check of the user run removes the agent, the program and the
// helpers present, once the agent names exactly that program.

#include <array>
#include <string>
#include <vector>

#include "engine/core/family/malware_family.h"

namespace valdrin::engine {

class ZollimerFamilyA : public FileAndAgentFamily {
 public:
  static constexpr const char* LAUNCH_AGENT_PATH = "~/Library/LaunchAgents/com.client.client.plist";
  static constexpr const char* BINARY_PATH = "~/.client";
  static constexpr std::array<const char*, 3> DROPPED_FILES{"/tmp/cr", "/tmp/proxy", "/tmp/client.class"};
  static constexpr const char* MAIN_BINARY_BASE_PATH = "Library";

  explicit ZollimerFamilyA(bool isRoot);
  // Tests: the agent and program below `home` instead of "~", other dropped files.
  ZollimerFamilyA(bool isRoot, const std::string& home, std::vector<std::string> droppedFiles);

  // Nothing in a root run. [agent removal, file removal] when the agent's
  // one argument is the expected program; otherwise one error record and
  // nothing.
  RemediationList primaryCheck() override;
  RemediationList secondaryCheck() override { return {}; }

  std::vector<std::string>& fileHistory() { return fileHistory_; }
  const std::vector<std::string>& fileHistory() const { return fileHistory_; }
  void setFileHistory(std::vector<std::string> history) { fileHistory_ = std::move(history); }

  const std::string& launchAgentPath() const { return launchAgentPath_; }
  const std::string& binaryPath() const { return binaryPath_; }

 private:
  std::vector<std::string> fileHistory_;
  std::string launchAgentPath_;
  std::string binaryPath_;
  std::vector<std::string> droppedFiles_;
};

}  // namespace valdrin::engine
