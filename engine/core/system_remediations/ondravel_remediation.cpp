#include "engine/core/system_remediations/ondravel_remediation.h"

#include "engine/core/logging/file_action_log.h"
#include "engine/core/remediation/action_texts.h"
#include "engine/utilities/runners/command_runners.h"

namespace valdrin::engine {

OndravelRemediation::OndravelRemediation(std::string family)
    : OndravelRemediation(std::move(family), kPolicyToolPath) {}

OndravelRemediation::OndravelRemediation(std::string family, std::string toolPath)
    : Remediation(std::move(family)), toolPath_(std::move(toolPath)) {
  setNeedsRemediation(true);
}

void OndravelRemediation::remediate() {
  const auto result = FileSystemUtils::runProcessInCLocale(toolPath_, {kMasterEnableArgument});
  logFileAction(kRecordSubject, result.status == 0 ? actionText : actionFailedText);
  setNeedsRemediation(false);
}

}  // namespace valdrin::engine
