#include "engine/core/system_remediations/config_profile_removal.h"

#include <algorithm>
#include <exception>

#include "engine/core/remediation/action_texts.h"
#include "engine/utilities/runners/cp_error_code.h"

namespace valdrin::engine {
namespace {

// The name the engine logs for a failed removal: a CPErrorCode's case name
// ("profilesBinNotFound"), else the error's own text.
std::string errorName(const std::exception& failure) {
  if (const auto* code = dynamic_cast<const CPErrorCode*>(&failure)) return CPErrorCode::caseName(code->errorCase());
  if (const auto* error = dynamic_cast<const Error*>(&failure)) return error->text();
  return failure.what();
}

}  // namespace

ConfigProfileRemoval::ConfigProfileRemoval(std::string family)
    : ConfigProfileRemoval(std::move(family),
                           [](const std::string& identifier) { return ConfigProfile::removeProfile(identifier); }) {}

ConfigProfileRemoval::ConfigProfileRemoval(std::string family, Remover remover)
    : Remediation(std::move(family)), remover_(std::move(remover)) {}

void ConfigProfileRemoval::addProfile(const std::string& identifier) {
  if (std::find(profileList_.begin(), profileList_.end(), identifier) != profileList_.end()) return;
  profileList_.push_back(identifier);
  setNeedsRemediation(true);
}

void ConfigProfileRemoval::remediate() {
  for (const std::string& identifier : profileList_) {
    ConfigProfile::RemovalResult result;
    try {
      result = remover_(identifier);
    } catch (const std::exception& failure) {
      logError(malwareFamily(), errorName(failure));
      continue;
    }
    if (result.removed) {
      recordAction(kRecordSubject, actionText);
    } else {
      // A refusal stays in the family's record only; it writes no file-action record.
      actionRecord().emplace_back(kRecordSubject, std::string(actionFailedText));
      // The closing ")" without an opening one is what the records have
      // always carried; readers of the error records match on it.
      if (!result.message.empty())
        logError(malwareFamily(), "Failed to remove " + identifier + " : " + result.message + ")");
    }
    setNeedsRemediation(false);
  }
}

}  // namespace valdrin::engine
