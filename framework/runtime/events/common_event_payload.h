#pragma once
// The entries every analytics event but the behavioural-detection one starts
// its payload with.

#include "framework/runtime/events/event_tessimar.h"
#include "framework/runtime/hub/api_helpers_protocol.h"

namespace valdrin {

// Adds "korvath_version" (the main bundle's short version, "unknown" when it
// cannot be read), "korvath_pipeline_id" (when the hub has a pipeline),
// "event_timestamp" (seconds since 1970 as text, always with a fraction) and
// "plugin_identifier" / "plugin_version" (when the hub has a plugin).
void commonEventPayload(VDEventPayload& payload, const VDAPIHelpersProtocol& hub);

// Seconds since 1970 in the shortest decimal text that reads back to the same
// double, with ".0" on a whole number: consumers parse it as text.
std::string eventTimestampText(vorne::Date time);

}  // namespace valdrin
