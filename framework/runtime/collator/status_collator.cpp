/*
 * Gathers the statuses of a run in one list and reduces them to a single final status. Plugins add
 * to the list through report or through remediate, which turns the outcome of an action into a
 * status. A detection with a path also goes straight to the notifier, without waiting for the end
 * of the run. finalStatus reads the list without clearing it, so it can be called repeatedly and
 * after further reports.
 */
#include "framework/runtime/collator/status_collator.h"

#include <exception>
#include <optional>

#include "framework/runtime/utilities/main_bundle_version.h"
#include "framework/runtime/utilities/printed_text.h"
#include "framework/runtime/hub/api_helpers_protocol.h"
#include "framework/runtime/plugin/plugin_protocol.h"
#include "framework/runtime/softlink/softlink.h"
#include "platform/json/json.h"

namespace valdrin {
namespace {

using Code = ValdrinPluginCompletionStatus::Code;

bool isRemediated(Code code) {
  return code == Code::Success || code == Code::ThreatDetectedRemediatorDispatched || code == Code::ThreatRemediated;
}

// The printed form of an optional text: Optional("...") with inner quotes
// and backslashes escaped, or nil.
std::string printedOptional(const std::optional<std::string>& text) {
  return text ? "Optional(" + printedTextLiteral(*text) + ")" : "nil";
}

// Rethrows the stored exception to find its type. A thrown status gives its own description, and
// objects that are not exceptions at all still get a text.
std::string errorText(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const ValdrinPluginCompletionStatus& status) {
    return status.description();
  } catch (const std::exception& other) {
    return other.what();
  } catch (...) {
    return "unknown error";
  }
}

void notifyEndpointSecurity(const std::string& version, const std::string& malware, const std::string& incident,
                            const std::string& path) {
  soft_es_notify_malware_detected(version.c_str(), malware.c_str(), incident.c_str(), path.c_str());
}

}  // namespace

VDPluginStatusCollator::VDPluginStatusCollator() : notifier_(notifyEndpointSecurity) {}

VDPluginStatusCollator::VDPluginStatusCollator(VDDetectionNotifier notifier) : notifier_(std::move(notifier)) {}

void VDPluginStatusCollator::report(const ValdrinPluginCompletionStatus& status) { statuses.push_back(status); }

void VDPluginStatusCollator::report(const ValdrinPluginCompletionStatus&, const BehaviorEvent&) {}

void VDPluginStatusCollator::report(const ValdrinPluginCompletionStatus& status, const vorne::FileURL& detectedPath) {
  statuses.push_back(status);
  // The status is already in the list, whatever its code; only the notification is limited to
  // detections.
  if (status.statusCode() != Code::ThreatDetected) return;
  std::optional<std::string> version;
  std::optional<std::string> malware;
  std::optional<std::string> incident;
  auto& hub = VDAPI();
  // Outside a plugin run there may be no plugin or pipeline, and the fixed texts below fill the
  // gaps. The version is looked up only when there is a plugin.
  if (const auto plugin = hub.plugin()) {
    version = mainBundleShortVersion();
    malware = plugin->name();
  }
  if (const auto pipeline = hub.pipeline()) incident = pipeline->text();
  notifier_(version.value_or("Unknown version"), malware.value_or("Unknown id"), incident.value_or("Unknown id"),
            detectedPath.path());
}

// Order and number do not matter, only which kinds occur. Any code that is neither remediated,
// detected nor clean counts as a failure, including values without a case here.
ValdrinPluginCompletionStatus::Code VDPluginStatusCollator::mergedCode(
    const std::vector<ValdrinPluginCompletionStatus>& statuses) {
  bool remediated = false;
  bool failed = false;
  bool detected = false;
  for (const auto& status : statuses) {
    const Code code = status.statusCode();
    if (isRemediated(code)) {
      remediated = true;
    } else if (code == Code::ThreatDetected) {
      detected = true;
    } else if (code != Code::NoThreatDetected) {
      failed = true;
    }
  }
  // A detection decides only when nothing was remediated and nothing failed: 21, 23 and 24 give
  // ThreatPartiallyRemediated, 21 and 24 give FailedToRemediate, and 21 with 20 gives
  // ThreatDetected.
  if (remediated) return failed ? Code::ThreatPartiallyRemediated : Code::ThreatRemediated;
  if (failed) return Code::FailedToRemediate;
  return detected ? Code::ThreatDetected : Code::NoThreatDetected;
}

ValdrinPluginCompletionStatus VDPluginStatusCollator::finalStatus() {
  auto texts = vorne::json::Json::array();
  for (const auto& status : statuses) texts.push_back(status.description());
  std::optional<std::string> message;
  try {
    // If writing throws, the message stays empty and is logged as nil, but the merged code and the
    // causes are still returned.
    message = vorne::json::write(texts);
  } catch (const std::exception&) {
  }
  logger.info("Collated message: " + printedOptional(message), false);
  return ValdrinPluginCompletionStatus(mergedCode(statuses), message, statuses);
}

void VDPluginStatusCollator::remediate(const std::string& name, const std::function<void()>& action) {
  try {
    action();
  } catch (...) {
    // The current exception exists only inside this handler, so its text is taken here.
    statuses.emplace_back(Code::FailedToRemediate,
                          "Failure - " + name + " - Error: " + errorText(std::current_exception()));
    return;
  }
  // Reached only when the action returned normally, so each action adds exactly one status.
  statuses.emplace_back(Code::ThreatRemediated, "Success - " + name);
}

void VDPluginStatusCollator::remediate(const std::string& name, const std::vector<std::function<void()>>& actions) {
  const std::string count = std::to_string(actions.size());
  for (std::size_t i = 0; i < actions.size(); ++i) {
    // Goes through the virtual single-action form, which catches what an action throws, so the
    // loop carries on. One action in a list is named \"[1/1]\", and an empty list adds nothing.
    remediate(name + " [" + std::to_string(i + 1) + "/" + count + "]", actions[i]);
  }
}

}  // namespace valdrin
