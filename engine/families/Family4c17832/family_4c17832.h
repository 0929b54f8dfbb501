#pragma once
// "UVQ.4c17832": a keylogger started by a job labelled "unknown" whose
// program carries the keylogger's own method names. The family only reports:
// the job's plist, its program and the scripting addition it installs.

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/family/malware_family.h"
#include "engine/utilities/plist_store/plist_store.h"

namespace valdrin::engine {

// The jobs of the run's domain with a program and every key given (the plist
// store's cache; tests give a folder of their own).
using JobQuery =
    std::function<PlistStore::Plists(const std::vector<std::string>& arguments, const std::vector<std::string>& keys)>;

class Family4c17832 : public FileAndAgentFamily {
 public:
  // Texts that must all occur in the program.
  static constexpr std::array<std::string_view, 4> kMarkers{
      "getHiddenCopyFileResult", "checkInHiddenCopyFilesArray", "eraseFromHiddenCopyFilesArray",
      "EliteKeyloggerAccessibilityStatus"};
  // A program of this size or larger is not read.
  static constexpr std::uint64_t kMaxProgramSize = 4000000;
  static constexpr const char* kScriptingAddition = "/Library/ScriptingAdditions/Script32.osax";

  explicit Family4c17832(bool isRoot);
  // Tests: other jobs and another scripting-addition path.
  Family4c17832(bool isRoot, JobQuery jobs, std::string scriptingAddition);

  // Reports every matching job; always answers an empty list.
  RemediationList secondaryCheck() override;

 private:
  JobQuery jobs_;
  std::string scriptingAddition_;
};

}  // namespace valdrin::engine
