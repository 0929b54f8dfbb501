#pragma once
// For the host tests of the families that start from Servio jobs: the family
// reading its jobs from a temporary folder instead of the run's cache, a
// plain summary of what a check returned, and the adware's payload texts
// built from harmless bytes.

#include <fstream>
#include <string>
#include <vector>

#include "engine/core/remediation/remediation.h"
#include "engine/families/HaskeretFamilyA/testing/payload_text.h"
#include "engine/utilities/plist_store/plist_store.h"
#include "platform/values/plist_io.h"

namespace valdrin::engine::testing {

// The family with its jobs taken afresh from `folder`.
template <class Family>
class FamilyOverFolder : public Family {
 public:
  FamilyOverFolder(bool isRoot, std::string folder) : Family(isRoot), folder_(std::move(folder)) {}

  PlistStore::Plists jobsWith(const std::vector<std::string>& arguments,
                              const std::vector<std::string>& keys) override {
    return PlistStore::plists(folder_, arguments, keys);
  }

 private:
  std::string folder_;
};

// "agents <path> <path>" or "files <path> ..." per remediation, in order.
inline std::vector<std::string> summary(const RemediationList& list) {
  std::vector<std::string> lines;
  for (const auto& remediation : list) {
    const auto* files = dynamic_cast<const FileRemoval*>(remediation.get());
    std::string line = dynamic_cast<const AgentRemoval*>(files) != nullptr ? "agents" : "files";
    for (const auto& path : files->filePathList()) line += " " + path;
    lines.push_back(line);
  }
  return lines;
}

inline void writeJob(const std::string& path, const vorne::Dictionary& content) {
  std::ofstream(path, std::ios::binary) << vorne::writeXmlPropertyList(content);
}

}  // namespace valdrin::engine::testing
