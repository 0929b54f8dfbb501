#pragma once
// "UVQ.JQD15.B": the JQD15 variant that starts its program from one fixed
// Servio job per domain, the program's path recognised by a pattern. The
// secondary check removes the job, the program and the variant's hidden
// preference file.

#include <string>

#include "engine/core/family/malware_family.h"

namespace valdrin::engine {

// The files the variant uses in each domain. Tests name copies elsewhere.
struct JQD15FamilyBPaths {
  std::string userPlistPath = "~/Library/LaunchAgents/com.orvel.sealvar.plist";
  std::string rootPlistPath = "/Library/LaunchDaemons/com.orvel.ruskweld.plist";
  std::string userPreferenceFile = "~/Library/Preferences/.files";
  std::string rootPreferenceFile = "/Library/Preferences/.files";
};

class JQD15FamilyB : public FileAndAgentFamily {
 public:
  explicit JQD15FamilyB(bool isRoot);
  JQD15FamilyB(bool isRoot, JQD15FamilyBPaths paths);

  const std::string& userPlistPath() const { return paths_.userPlistPath; }
  const std::string& rootPlistPath() const { return paths_.rootPlistPath; }
  // Regular expressions, searched case-sensitively anywhere in the job's
  // single argument: the user agent's program folder (four zeros, then
  // groups of 8, 16 and 8 upper-case letters or digits), the daemon's path.
  const std::string& userPathMatchString() const { return userPathMatchString_; }
  const std::string& rootPathMatchString() const { return rootPathMatchString_; }

  // The run's job when its one argument matches the run's pattern: the agent
  // removal (the job) and the file removal (the program, then the preference
  // file, which the removal records as missing when it is). Errors reading
  // the job are logged under the family's name and find nothing.
  RemediationList secondaryCheck() override;

 private:
  JQD15FamilyBPaths paths_;
  std::string userPathMatchString_ = "/Library/Sealvar/0{4}-[0-9A-Z]{8}-[0-9A-Z]{16}-[0-9A-Z]{8}";
  std::string rootPathMatchString_ = "Kresdale/bin/ruskwel";
};

// Whether the job's argument may be deleted as the variant's program: an
// absolute path without "", "." or ".." components naming a regular file
// that is not a link. The pattern may match anywhere in the argument, so
// "<match>/../../.." must not take a folder far outside the variant's.
bool isDeletableProgramPath(const std::string& argument);

}  // namespace valdrin::engine
