/*
 * Merges the statuses of several plugins through a collator and ends the process with the merged
 * code.
 */
#include "framework/runtime/plugin/multi_plugin.h"

#include "framework/runtime/collator/status_collator.h"
#include "framework/runtime/hub/process_end.h"

namespace valdrin {

ValdrinPluginCompletionStatus ValdrinMultiPluginBuilder::buildBlock(
    std::initializer_list<ValdrinPluginCompletionStatus> statuses) {
  VDPluginStatusCollator collator;
  collator.statuses.assign(statuses.begin(), statuses.end());
  return collator.finalStatus();
}

void multiPluginsThenExit(const std::function<ValdrinPluginCompletionStatus()>& body) {
  const auto status = body();
  // Claimed only after the body, so that a run inside it can still end the process through
  // endPluginRun().
  claimProcessEnd();
  endProcessNow(static_cast<int>(static_cast<std::int32_t>(status.code())));
}

}  // namespace valdrin
