#pragma once
// "UVQ.Quelbin.D": an app installed under a name of the malware's choosing,
// an application-support folder of that name and up to four user agents
// named after it ("<name>.ltvbit.plist", ".download.plist", ".update.plist",
// ".AppRemoval.plist"). The ".ltvbit.plist" agents give the names; a
// complete installation is removed. Works in the user run's secondary pass
// only; each ".ltvbit.plist" file is examined once per run.

#include <string>
#include <vector>

#include "engine/core/family/malware_family.h"

namespace valdrin::engine {

class QuelbinFamilyD : public FileAndAgentFamily {
 public:
  static constexpr const char* kKeyFileSuffix = ".ltvbit.plist";

  explicit QuelbinFamilyD(bool isRoot);
  // Tests: the home and the applications folder below a folder of their own.
  QuelbinFamilyD(bool isRoot, std::string home, std::string applicationRoot);

  // Per complete installation found in this call, the file removal then the
  // agent removal: the same two objects each time, holding every name's paths.
  RemediationList secondaryCheck() override;

  // The agent files handled in this run, as the expanded agent folder, "/"
  // and the file name.
  const std::vector<std::string>& fileHistory() const { return fileHistory_; }
  std::vector<std::string>& fileHistory() { return fileHistory_; }
  void setFileHistory(std::vector<std::string> history) { fileHistory_ = std::move(history); }

  const std::string& FILE_SEARCH_LOCATION() const { return fileSearchLocation_; }

  // Whether a name taken from an agent's file name is one path component
  // that names something of its own: not empty, ".", "..", and free of "/",
  // NUL and line feeds.
  static bool isSafeName(const std::string& name);

 private:
  std::vector<std::string> fileHistory_;
  std::string fileSearchLocation_;
  std::string home_;
  std::string applicationRoot_;
};

}  // namespace valdrin::engine
