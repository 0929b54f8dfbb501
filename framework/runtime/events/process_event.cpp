/*
 * Reads a process once at construction into `eventPayload`, so its name, path and signature
 * survive its exit, then reports it through `send()`. A query that throws there costs its own
 * entries, not the event. The setters change both a member and its payload entry, and run before
 * `send()` to have effect. Sending goes to the executable's path event, the event itself, the
 * notification and the JSON line; the last two query the process again, so they can know less than
 * the payload.
 */
#include "framework/runtime/events/process_event.h"

#include "framework/files/path/path_protocols.h"
#include "framework/runtime/events/common_event_payload.h"
#include "framework/runtime/events/events_factory.h"
#include "framework/runtime/events/malware_notifications.h"
#include "framework/runtime/utilities/hex.h"
#include "framework/runtime/utilities/sanitize_path.h"
#include "framework/system/codesign/code_signature_protocol.h"
#include "framework/system/process/process_encoder.h"

namespace valdrin {
namespace {

// Turns a throwing lookup into null, so building the payload and notifying both handle an exited
// process as one without an executable.
std::shared_ptr<VDPluginFileProtocol> executableOf(VDProcessProtocol& process) {
  try {
    return process.getExecutable();
  } catch (const std::exception&) {
    return nullptr;
  }
}

}  // namespace

std::string rawValue(KorvathProcessEventAction action) {
  return action == KorvathProcessEventAction::Terminate ? "terminate" : "report";
}

std::optional<KorvathProcessEventAction> korvathProcessEventAction(std::string_view raw) {
  if (raw == "terminate") return KorvathProcessEventAction::Terminate;
  if (raw == "report") return KorvathProcessEventAction::Report;
  return std::nullopt;
}

KorvathProcessEvent::KorvathProcessEvent(const VDAPIHelpersProtocol& hub, std::shared_ptr<VDProcessProtocol> target)
    : VDEventTessimar(kProcessEventName), process(std::move(target)), hub_(hub) {
  addProcessDetails();
}

// Until this runs the payload has no "process_action", although `action` is already Report and the
// JSON line says "report".
void KorvathProcessEvent::setAction(KorvathProcessEventAction newAction) {
  action = newAction;
  eventPayload["process_action"] = rawValue(action);
}

// The payload gets the telemetry name, such as "threat_partially_remediated"; the full status
// stays in `status` for the notification and the JSON line.
void KorvathProcessEvent::setStatus(const ValdrinPluginCompletionStatus& newStatus) {
  status = newStatus;
  eventPayload["action_status"] = completionStatusTelemetryName(newStatus);
}

// Replaces the whole payload at the end, so it has to run before the setters: entries they made
// earlier would be lost.
void KorvathProcessEvent::addProcessDetails() {
  VDEventPayload payload;
  commonEventPayload(payload, hub_);
  if (const auto executable = executableOf(*process)) {
    if (const auto factory = hub_.event()) pathMetric = factory->getPathEvent(executable);
    payload["process_executable_path"] = VDSanitizePath(executable->getPath());
  }
  try {
    payload["process_name"] = process->getName();
  } catch (const std::exception&) {
  }
  std::shared_ptr<VDCodeSignatureProtocol> signature;
  try {
    if (const auto api = hub_.codeSignature()) signature = api->getSignature(process);
  } catch (const std::exception&) {
  }
  if (signature) {
    payload["signature_valid"] = signature->isValid();
    // "signature_valid" is already stored, so a failing hash lookup costs only the hash entry.
    // Bytes 00 7f become "007f".
    std::optional<vorne::Value> cdhash;
    try {
      if (const auto hash = signature->getCDHash()) cdhash = vorne::Value(toHexString(hash->data(), false));
    } catch (const std::exception&) {
    }
    setPayloadValue(cdhash, "signature_cdhash", payload);
  }
  eventPayload = std::move(payload);
}

void KorvathProcessEvent::send() {
  // Null when the executable could not be read at construction.
  if (pathMetric) pathMetric->send();
  VDEventTessimar::send();
  if (malwareNotificationsAvailable()) notify();
  // Comes last and guarded because `toJson()` throws for a process whose name is gone; by then the
  // event and notification are out.
  try {
    structuredLogger.logJson(toJson());
  } catch (const std::exception& error) {
    logger.error("No JSON line for " + description() + " of process " + std::to_string(process->getPid()) + ": " +
                     error.what(),
                 false);
  }
}

void KorvathProcessEvent::notify() const {
  const auto notifications = malwareNotifications();
  const auto version = payloadText(eventPayload, "korvath_version", "Unknown version");
  const auto malware = payloadText(eventPayload, "plugin_identifier", "Unknown id");
  const auto incident = payloadText(eventPayload, "korvath_pipeline_id", "Unknown id");
  // Asked again: a terminated process has no executable any more.
  const auto executable = executableOf(*process);
  const auto path = executable ? executable->getPath() : std::string("Unknown");
  if (action == KorvathProcessEventAction::Report) {
    notifications->detected(version, malware, incident, path);
    return;
  }
  // The payload carries only the status's analytics name: the result text is
  // the status's own case name, as path events give it.
  const auto result =
      status ? ValdrinPluginCompletionStatus::codeToString(status->statusCode()) : std::string("Unknown");
  // Success is code 0, the status the kill gives a termination that worked.
  const bool success = status && status->statusCode() == ValdrinPluginCompletionStatus::Code::Success;
  notifications->remediated(version, malware, incident, rawValue(action), success, result, path);
}

vorne::json::Json KorvathProcessEvent::toJson() const {
  vorne::json::Json json;
  json["process"] = VDProcessEncoder(*process).toJson();
  // An unset status is written as null, so the key is present either way.
  json["status"] = status ? vorne::json::Json(status->toJson()) : vorne::json::Json(nullptr);
  json["action"] = rawValue(action);
  return json;
}

}  // namespace valdrin
