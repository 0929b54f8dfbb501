/*
 * Adds the entries shared between events to a payload the caller owns, replacing values under the
 * same keys and keeping the rest. Hub and clock are read at the call, so the values describe that
 * moment.
 */
#include "framework/runtime/events/common_event_payload.h"

#include <charconv>
#include <chrono>

#include "framework/runtime/plugin/plugin_protocol.h"
#include "framework/runtime/utilities/main_bundle_version.h"

namespace valdrin {

std::string eventTimestampText(vorne::Date time) {
  const double seconds = std::chrono::duration<double>(time.time_since_epoch()).count();
  char buffer[64];
  // Fixed notation: a timestamp is never written with an exponent.
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, seconds, std::chars_format::fixed).ptr;
  std::string text(buffer, end);
  // The shortest form of a whole number has no point: "1700000000" becomes "1700000000.0", while
  // "0.125" stays as it is.
  if (text.find('.') == std::string::npos) text += ".0";
  return text;
}

void commonEventPayload(VDEventPayload& payload, const VDAPIHelpersProtocol& hub) {
  payload["korvath_version"] = mainBundleShortVersion().value_or("unknown");
  if (const auto pipeline = hub.pipeline()) payload["korvath_pipeline_id"] = pipeline->text();
  payload["event_timestamp"] = eventTimestampText(std::chrono::system_clock::now());
  if (const auto plugin = hub.plugin()) {
    payload["plugin_identifier"] = plugin->name();
    payload["plugin_version"] = plugin->version();
  }
}

}  // namespace valdrin
