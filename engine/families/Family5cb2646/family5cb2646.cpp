/*
 * Finds jobs by label and single argument, checks that the script is small and holds all the
 * patterns, and collects the results in two removals. The removals are filled during the loop and
 * returned with the jobs ahead of the files, an order callers rely on to have the job gone before
 * its script.
 */
#include "engine/families/Family5cb2646/family5cb2646.h"

#include <sys/stat.h>

#include <cerrno>
#include <memory>
#include <string_view>

#include "engine/core/remediation/remediation.h"
#include "engine/utilities/matching/byte_patterns.h"

namespace valdrin::engine {
namespace {

vorne::Data scriptBytes(std::string_view text) { return vorne::Data(text.begin(), text.end()); }

}  // namespace

const std::vector<vorne::Data>& Family5cb2646::patterns() {
  static const std::vector<vorne::Data> table{
      scriptBytes("#!/bin/bash"),
      scriptBytes("sleep 5"),
      scriptBytes("os.dup2(s.fileno(),0); os.dup2(s.fileno(),1); os.dup2(s.fileno(),2);"),
      scriptBytes("p=subprocess.call([\"/bin/sh\",\"-i\"]);'"),
  };
  return table;
}

Family5cb2646::Family5cb2646(bool isRoot) : JobQueryFamily(isRoot) { setFamilyName("UVQ.5cb2646"); }

bool Family5cb2646::mayListMarkerFile(const std::string& path) {
  struct stat status {};
  // Only a missing entry counts as nothing there; other failures, such as ENOTDIR for a path below
  // a regular file, answer false.
  if (::lstat(path.c_str(), &status) != 0) return errno == ENOENT;
  return S_ISREG(status.st_mode) || S_ISLNK(status.st_mode);
}

RemediationList Family5cb2646::secondaryCheck() {
  static const FileSystemUtils::PatternList list(patterns().begin(), patterns().end());
  auto jobs = std::make_shared<AgentRemoval>(familyName());
  auto files = std::make_shared<FileRemoval>(familyName());
  bool found = false;
  // The query asks for a "Program" key, but the script is taken from the job's arguments, so
  // "Program" may even be empty.
  for (const auto& plist : jobsWith({}, {"Program"})) {
    const auto label = plist->value("Label");
    if (!label || !label->asString()) continue;
    const auto arguments = programArgumentsOf(*plist);
    if (!arguments || arguments->size() != 1 || *label->asString() != kJobLabel) continue;
    const std::string& script = arguments->front();
    if (!script.ends_with(kScriptSuffix) || !FileSystemUtils::fileContainsAll(script, list, 0, kMaxScriptSize))
      continue;
    found = true;
    jobs->addPath(plist->plistPath());
    files->addPath(script);
    // Runs again for every matching job, yet a marker path ends up in the list once.
    for (const char* marker : kMarkerFiles)
      if (mayListMarkerFile(marker)) files->addPath(marker);
  }
  // Without a match the answer is an empty list, not two removals with no paths.
  if (!found) return {};
  return {jobs, files};
}

}  // namespace valdrin::engine
