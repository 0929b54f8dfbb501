#pragma once
// Switches the system's app-assessment policy back on through the
// system-policy tool. No family makes one today.

#include <string>

#include "engine/core/remediation/remediation.h"

namespace valdrin::engine {

class OndravelRemediation : public Remediation {
 public:
  static constexpr const char* kPolicyToolPath = "/usr/sbin/tarvctl";
  static constexpr const char* kMasterEnableArgument = "--master-enable";
  static constexpr const char* kRecordSubject = "SecAssessment subsystem";

  // Needs remediation from creation.
  explicit OndravelRemediation(std::string family);
  // Tests: another tool.
  OndravelRemediation(std::string family, std::string toolPath);

  // Runs the tool with "--master-enable" and writes one file-action record,
  // "Action" for exit status 0, else "Action failed" (a tool that cannot start
  // too). actionRecord stays empty, so the family's record does not list it.
  void remediate() override;

 private:
  std::string toolPath_;
};

}  // namespace valdrin::engine
