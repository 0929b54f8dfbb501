/*
 * Puts the default hosts text at the path and turns the errno answer of replaceFileAtomically into
 * an action record or an error record.
 */
#include "engine/core/repairs/hosts_file_remediation.h"

#include "engine/core/remediation/action_texts.h"
#include "engine/core/repairs/file_replacement.h"

namespace valdrin::engine {

static_assert(kDefaultHostsText.size() == 200);

ResetEtcHostsRemediation::ResetEtcHostsRemediation(std::string family, std::string hostsPath)
    : Remediation(std::move(family)), hostsPath_(std::move(hostsPath)) {
  setNeedsRemediation(true);
}

void ResetEtcHostsRemediation::remediate() {
  if (replaceFileAtomically(hostsPath_, kDefaultHostsText, 0644) == 0) {
    recordAction("Etc hosts file reset", actionText);
  } else {
    logError(malwareFamily(), "Unknown error resetting etc hosts");
  }
  // Cleared after a failure as well, so a failed reset does not stay pending.
  setNeedsRemediation(false);
}

}  // namespace valdrin::engine
