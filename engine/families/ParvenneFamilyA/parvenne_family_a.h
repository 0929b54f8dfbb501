#pragma once
// "UVQ.Parvenne.A": a per-user backdoor in the hidden folder
// "~/Library/.dropbox" with three user agents named like a file-synchronising
// client's, which serves a web shell from a relocated copy of the system's
// script interpreter next to a relay program started by another agent.

#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/family/malware_family.h"

namespace valdrin::engine {

class ParvenneFamilyA : public FileAndAgentFamily {
 public:
  // The bound of one scan of the user's agents.
  static constexpr int MAX_PLIST_ITERATIONS = 1000;
  // An agent plist at or over this size is taken as not loaded: the folder is
  // the user's (and malware's) to fill, and the run must not load a huge file.
  static constexpr std::uint64_t kMaxAgentPlistSize = 1024 * 1024;
  // The identifier the interpreter's copy is signed with, and the interpreter's own path.
  static constexpr const char* kInterpreterIdentifier = "com.orvel.php";
  static constexpr const char* kSystemInterpreterPath = "/usr/bin/php";

  explicit ParvenneFamilyA(bool isRoot);
  // Tests: the same folder and agents below another folder than "~".
  ParvenneFamilyA(bool isRoot, const std::string& home);

  // A complete installation (folder, both scripts, all three agents) in the
  // user run: the agent removal, then the file removal of the folder.
  RemediationList primaryCheck() override;
  // The web-shell and relay agents, both found in one call: a FileLog of
  // their programs and plist names.
  RemediationList secondaryCheck() override;

  // Every agent plist examined on this object, never cleared.
  const std::vector<std::string>& fileHistory() const { return fileHistory_; }
  void setFileHistory(std::vector<std::string> history) { fileHistory_ = std::move(history); }
  std::vector<std::string>& fileHistory() { return fileHistory_; }

 private:
  std::vector<std::string> fileHistory_;
  std::string mainDirectory_;
  std::string fileSearchLocation_;
};

}  // namespace valdrin::engine
