#pragma once
// "UVQ.Kelvadro.A": a user agent that runs the browser Java plug-in's java
// with "-jar" and a jar inside a hidden folder of the home folder, which also
// holds the identifier file "ID.txt". The secondary check of the user run
// walks every agent plist once per run and removes the hidden folder and the
// agent.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/family/malware_family.h"

namespace valdrin::engine {

class KelvadroFamilyA : public FileAndAgentFamily {
 public:
  // The number of examined plists at which the walk writes its error record.
  static constexpr int MAX_PLIST_ITERATIONS = 1000;
  static constexpr const char* FILE_SEARCH_LOCATION = "~/Library/LaunchAgents";
  static constexpr const char* JAVA_PLUGIN_BIN = "JavaAppletPlugin.plugin/Contents/Home/bin/java";
  static constexpr const char* ID_FILE = "ID.txt";
  // An agent plist at or over this size counts as unreadable: the folder is
  // the user's (and malware's) to fill.
  static constexpr std::uint64_t kMaxAgentPlistSize = 1024 * 1024;

  explicit KelvadroFamilyA(bool isRoot);
  // Tests: the run user's home folder is `home`, written and expanded alike.
  KelvadroFamilyA(bool isRoot, std::string home);

  // Nothing in a root run. Walks the agent plists not examined before in this
  // run; for each whose arguments name the family's jar, the file removal of
  // its hidden folder and then the agent removal (one pair for the call,
  // listed once per match).
  RemediationList secondaryCheck() override;

  // The hidden folder, as "~/<name>", that the agent's arguments name:
  // exactly four, the plug-in's java first, "-jar" third and a jar below the
  // home fourth, whose first component below the home begins with "." (and is
  // neither "." nor "..") and is a folder, not a link, holding ID_FILE.
  std::optional<std::string> hiddenFolderOf(const std::vector<std::string>& arguments) const;

  // Every agent plist examined in this run.
  std::vector<std::string>& fileHistory() { return fileHistory_; }
  const std::vector<std::string>& fileHistory() const { return fileHistory_; }
  void setFileHistory(std::vector<std::string> history) { fileHistory_ = std::move(history); }

 private:
  // "~" as removals write it, and the folder it stands for.
  std::string writtenHome_;
  std::string home_;
  std::vector<std::string> fileHistory_;
};

}  // namespace valdrin::engine
