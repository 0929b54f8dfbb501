#pragma once
// What the executor's stages share: the texts of errors, appending lists of
// records, and the statuses they report.

#include <exception>
#include <string>

#include "common/completion_status.h"
#include "dsl/records/remediation_records.h"

namespace valdrin::dsl::stages {

using Code = ValdrinPluginCompletionStatus::Code;

// The text of the error being handled: a status's description, any other
// error's own text.
std::string currentErrorText();

inline void append(RemediationList& to, const RemediationList& more) { to.insert(to.end(), more.begin(), more.end()); }

inline ValdrinPluginCompletionStatus failure(std::string description) {
  return ValdrinPluginCompletionStatus(Code::Fail, std::move(description));
}
inline ValdrinPluginCompletionStatus detection(std::string description) {
  return ValdrinPluginCompletionStatus(Code::ThreatDetected, std::move(description));
}

}  // namespace valdrin::dsl::stages
