/*
 * Keeps the start, end and status as stored values and derives two outputs from them: the payload
 * that the base sends and the JSON form for the structured log. The setters for end and status
 * also write their entries at once, but send() starts from a fresh payload, so a start time
 * changed later still counts.
 */
#include "framework/runtime/events/completion_event.h"

#include <chrono>

#include "framework/runtime/events/common_event_payload.h"

namespace valdrin {

namespace {

// Signed and not clamped: an end 3 seconds before the start gives -3.0.
double secondsBetween(vorne::Date start, vorne::Date end) {
  return std::chrono::duration<double>(end - start).count();
}

}  // namespace

KorvathPluginCompletionEvent::KorvathPluginCompletionEvent(const VDAPIHelpersProtocol& hub)
    : VDEventTessimar(kCompletionEventName), startTime(creationDate), hub_(hub) {}

void KorvathPluginCompletionEvent::setEndTime(vorne::Date time) {
  endTime = time;
  setDurationEntry(eventPayload);
}

void KorvathPluginCompletionEvent::setStatus(const ValdrinPluginCompletionStatus& newStatus) {
  status = newStatus;
  setStatusEntriesWithCauses(eventPayload);
}

void KorvathPluginCompletionEvent::setDurationEntry(VDEventPayload& payload) const {
  if (endTime) payload["execution_duration"] = secondsBetween(startTime, *endTime);
}

void KorvathPluginCompletionEvent::setStatusEntriesWithCauses(VDEventPayload& payload) const {
  // Without a status the keys are left out of the payload, whereas toJson() writes them as null.
  if (!status) return;
  setStatusEntries(*status, payload);
  // A cause's description is its localized text when it has one, else its case name.
  vorne::Array causes;
  for (const auto& cause : status->causedBy()) causes.emplace_back(cause.description());
  payload["status_caused_by"] = std::move(causes);
}

void KorvathPluginCompletionEvent::buildPayload() {
  VDEventPayload payload;
  // The hub is read here, so the entries name the plugin and pipeline it has at sending, not at
  // the event's creation.
  commonEventPayload(payload, hub_);
  setDurationEntry(payload);
  setStatusEntriesWithCauses(payload);
  eventPayload = std::move(payload);
}

void KorvathPluginCompletionEvent::send() {
  buildPayload();
  VDEventTessimar::send();
  structuredLogger.logJson(*this);
}

nlohmann::ordered_json KorvathPluginCompletionEvent::toJson() const {
  nlohmann::ordered_json json;
  json["status_message"] = status ? nlohmann::ordered_json(status->description()) : nullptr;
  json["status_code"] = status ? nlohmann::ordered_json(status->code()) : nullptr;
  json["execution_duration"] = endTime ? nlohmann::ordered_json(secondsBetween(startTime, *endTime)) : nullptr;
  if (status) {
    auto causes = nlohmann::ordered_json::array();
    // Causes go in here as full JSON objects; the payload holds just their descriptions.
    for (const auto& cause : status->causedBy()) causes.push_back(cause.toJson());
    json["caused_by"] = std::move(causes);
  } else {
    json["caused_by"] = nullptr;
  }
  return json;
}

}  // namespace valdrin
