/*
 * Reads a service job into eventPayload when the event is made and sends that payload later, with
 * the action and status stored in between. The constructor calls addServiceDetails, which also
 * asks the hub's factory for the child events. send writes the late entries, sends whichever
 * children exist, then the event itself, and last writes a JSON line that toJson encodes from the
 * job afresh, not from the payload.
 */
#include "framework/runtime/events/launch_daemon_agent_event.h"

#include "framework/files/path/path_protocols.h"
#include "framework/runtime/events/common_event_payload.h"
#include "framework/runtime/events/events_factory.h"
#include "framework/runtime/utilities/sanitize_path.h"
#include "framework/system/servio/launch_daemon_agent_encoder.h"

namespace valdrin {
namespace {

// An executable that cannot be resolved becomes null, so the event is still made and merely lacks
// the path entry and its child.
std::shared_ptr<VDPluginPathProtocol> executableOf(ValdrinServioDaemonAgentProtocol& job) {
  try {
    return job.executable();
  } catch (const std::exception&) {
    return nullptr;
  }
}

std::shared_ptr<VDPluginPathProtocol> plistOf(const ValdrinServioDaemonAgentProtocol& job) {
  try {
    return job.plistPath();
  } catch (const std::exception&) {
    return nullptr;
  }
}

}  // namespace

std::string rawValue(KorvathLaunchDaemonAgentEventAction action) {
  switch (action) {
    case KorvathLaunchDaemonAgentEventAction::Unload: return "unload";
    case KorvathLaunchDaemonAgentEventAction::RemovePlist: return "remove_plist";
    case KorvathLaunchDaemonAgentEventAction::RemoveExecutable: return "remove_executable";
    case KorvathLaunchDaemonAgentEventAction::Report: return "report";
  }
  return "report";
}

std::optional<KorvathLaunchDaemonAgentEventAction> korvathLaunchDaemonAgentEventAction(std::string_view raw) {
  // Matching against rawValue keeps each spelling in one place. An enumerator added to the enum
  // must join this list too, or its text gives nothing.
  for (const auto action : {KorvathLaunchDaemonAgentEventAction::Unload, KorvathLaunchDaemonAgentEventAction::RemovePlist,
                            KorvathLaunchDaemonAgentEventAction::RemoveExecutable,
                            KorvathLaunchDaemonAgentEventAction::Report}) {
    if (raw == rawValue(action)) return action;
  }
  return std::nullopt;
}

KorvathLaunchDaemonAgentEvent::KorvathLaunchDaemonAgentEvent(const VDAPIHelpersProtocol& hub,
                                                             std::shared_ptr<ValdrinServioDaemonAgentProtocol> job)
    : VDEventTessimar(kLaunchDaemonAgentEventName), service(std::move(job)), hub_(hub) {
  addServiceDetails();
}

void KorvathLaunchDaemonAgentEvent::addServiceDetails() {
  VDEventPayload payload;
  commonEventPayload(payload, hub_);
  payload["service_label"] = service->label();
  if (const auto plist = plistOf(*service)) payload["service_plist_path"] = VDSanitizePath(plist->getPath());
  if (const auto executable = executableOf(*service)) {
    payload["service_executable_path"] = VDSanitizePath(executable->getPath());
  }
  vorne::Array arguments;
  for (auto& argument : service->arguments()) arguments.emplace_back(std::move(argument));
  // A job without arguments still gets this key, with an empty array, while a null path leaves its
  // key out.
  payload["service_arguments"] = std::move(arguments);
  // Stored before the factory is asked, so a hub without one still leaves a complete payload and
  // only the children are missing.
  eventPayload = std::move(payload);

  const auto factory = hub_.event();
  if (!factory) return;
  if (const auto executable = executableOf(*service)) executablePathEvent = factory->getPathEvent(executable);
  if (const auto plist = plistOf(*service)) plistPathEvent = factory->getPathEvent(plist);
  std::shared_ptr<VDProcessProtocol> running;
  try {
    running = service->asProcess();
  } catch (const std::exception&) {
  }
  if (running) processEvent = factory->getProcessEvent(running);
}

void KorvathLaunchDaemonAgentEvent::send() {
  // The children keep their own action and status: nothing here passes this event's values on to
  // them.
  eventPayload["event_action"] = rawValue(action);
  if (status) setStatusEntries(*status, eventPayload);
  if (executablePathEvent) executablePathEvent->send();
  if (plistPathEvent) plistPathEvent->send();
  if (processEvent) processEvent->send();
  VDEventTessimar::send();
  try {
    structuredLogger.logJson(toJson());
  } catch (const std::exception& error) {
    logger.error("No JSON line for " + description() + ": " + error.what(), false);
  }
}

vorne::json::Json KorvathLaunchDaemonAgentEvent::toJson() const {
  vorne::json::Json json;
  json["service"] = VDLaunchDaemonAgentEncoder(*service).toJson();
  // A missing status is an explicit null here, whereas the payload then has no status entries.
  json["status"] = status ? vorne::json::Json(status->toJson()) : vorne::json::Json(nullptr);
  json["action"] = rawValue(action);
  return json;
}

}  // namespace valdrin
