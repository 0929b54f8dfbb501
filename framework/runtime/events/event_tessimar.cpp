/*
 * Logs an analytics event and hands it to the sink, and fills in common payload entries. An event
 * is made with a name, its payload is set from outside or by a derived class, and send() encodes
 * and passes on what the payload holds at that moment. The destructor reads sentDate, which send()
 * sets, to find out whether the event was ever sent. The payload helpers need no event and work on
 * any payload.
 */
#include "framework/runtime/events/event_tessimar.h"

#include <chrono>

#include "platform/analytics/analytics.h"

namespace valdrin {

namespace {

constexpr const char* kEventSubsystem = "com.orvel.ValdrinFramework.PluginAPI";
constexpr const char* kEventCategory = "VDEvent";

}  // namespace

VDEventTessimar::VDEventTessimar(std::string name)
    : eventName(std::move(name)),
      logger(kEventSubsystem, kEventCategory),
      structuredLogger(kEventSubsystem, std::string(kEventCategory) + ".structured"),
      creationDate(std::chrono::system_clock::now()) {}

VDEventTessimar::~VDEventTessimar() {
  // In a destructor this calls the description() of this class, even for a derived event, whose
  // own part is already destroyed.
  if (!sentDate) logger.emit("send was never called on " + description() + ". This analytic was never sent.",
                             VDLogLevel::Fault, false);
}

std::string VDEventTessimar::description() const { return "VDEventTessimar[" + eventName + "]"; }

void VDEventTessimar::send() {
  // The payload is encoded once, for the log line and the sink alike.
  const auto encoded = vorne::analytics::encodePayload(eventPayload);
  logger.info("Sending analytics - " + eventName + ": " + encoded.values, false);
  // Set before the hand-over, so an event counts as sent once send() gets this far.
  sentDate = std::chrono::system_clock::now();
  vorne::analytics::sendEncoded(eventName, encoded);
}

void setPayloadValue(const std::optional<vorne::Value>& value, const std::string& key, VDEventPayload& payload) {
  if (value) {
    payload[key] = *value;
  } else {
    payload.erase(key);
  }
}

void setStatusEntries(const ValdrinPluginCompletionStatus& status, VDEventPayload& payload) {
  payload["status_code"] =
      ValdrinPluginCompletionStatus::codeToString(static_cast<ValdrinPluginCompletionStatus::Code>(status.code()));
  payload["status_message"] = status.description();
}

std::string completionStatusTelemetryName(const ValdrinPluginCompletionStatus& status) {
  switch (status.code()) {
    case 0: return "success";
    case 1: return "fail";
    case 9: return "killed_by_signal";
    case 20: return "no_threat_detected";
    case 21: return "threat_detected";
    case 22: return "threat_detected_remediator_dispatched";
    case 23: return "threat_remediated";
    case 24: return "failed_to_remediate";
    case 25: return "missing_parameter";
    // Keep this spelling: consumers match the exact text, and the test pins it.
    case 26: return "missing_pipline_id";
    case 27: return "not_contactable";
    case 28: return "plugin_not_found";
    case 29: return "threat_partially_remediated";
    case 30: return "plugin_canceled";
    // Takes in the gaps between the listed codes too, such as 2 or 10.
    default: return "unknown";
  }
}

}  // namespace valdrin
