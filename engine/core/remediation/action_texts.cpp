/*
 * Gives the fixed text of a remediation action through one switch. Most texts are literals here;
 * the two logging actions use named constants instead, so change those at their definition.
 */
#include "engine/core/remediation/action_texts.h"

namespace valdrin::engine {

std::string_view description(RemediationAction action) {
  switch (action) {
    case RemediationAction::delete_:
      return "Deleted";
    case RemediationAction::deleteFailed:
      return "Delete failed";
    case RemediationAction::unload:
      return "Agent unloaded";
    case RemediationAction::unloadFailed:
      return "Agent unload failed";
    case RemediationAction::quarantine:
      return "Quarantined";
    case RemediationAction::quarantineFailed:
      return "Quarntine failed";
    case RemediationAction::log:
      return actionLogText;
    case RemediationAction::loggingFailed:
      return actionLoggingFailedText;
    case RemediationAction::disable:
      return "Disable";
    case RemediationAction::disableFailed:
      return "DisableFailed";
  }
  // Reached only by a value that no case names, for example one cast from a number; the caller
  // then gets an empty view.
  return {};
}

}  // namespace valdrin::engine
