#pragma once
// For the families' host tests: a check's answer as one line per entry,
// "agents <path> ..." or "files <path> ...", so a table can state it.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/remediation/remediation.h"

namespace valdrin::engine::testing {

inline std::vector<std::string> describedRemovals(const RemediationList& list) {
  std::vector<std::string> lines;
  for (const auto& remediation : list) {
    std::string line = dynamic_cast<AgentRemoval*>(remediation.get()) ? "agents" : "files";
    if (auto* removal = dynamic_cast<FileRemoval*>(remediation.get())) {
      for (const auto& path : removal->filePathList()) line += " " + path;
    } else {
      line = "unexpected";
    }
    EXPECT_TRUE(remediation->needsRemediation()) << line;
    lines.push_back(line);
  }
  return lines;
}

}  // namespace valdrin::engine::testing
