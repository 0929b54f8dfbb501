#pragma once
// The plugin-completion event: how a plugin run ended. Sent to the analytics
// sink with the common entries, the duration and the status, and written as
// one JSON line to the structured log ("VDEvent.structured").

#include <optional>

#include <nlohmann/json.hpp>

#include "common/completion_status.h"
#include "framework/runtime/events/event_tessimar.h"
#include "framework/runtime/hub/api_helpers_protocol.h"
#include "platform/values/value.h"

namespace valdrin {

class KorvathPluginCompletionEventProtocol : public virtual VDEventProtocol {
 public:
  virtual void setStartTime(vorne::Date time) = 0;
  virtual void setEndTime(vorne::Date time) = 0;
  virtual void setStatus(const ValdrinPluginCompletionStatus& status) = 0;
};

inline constexpr const char* kCompletionEventName = "com.orvel.korvath.completion";

// Start time: its creation; no end time, no status; the payload stays empty
// until a setter or send() fills it.
class KorvathPluginCompletionEvent : public VDEventTessimar, public KorvathPluginCompletionEventProtocol {
 public:
  // `hub` names the plugin and pipeline of the common entries; it outlives the event.
  explicit KorvathPluginCompletionEvent(const VDAPIHelpersProtocol& hub);

  // Only stored: the duration is recomputed at sending.
  void setStartTime(vorne::Date time) override { startTime = time; }
  // Store the value and set its entries at once.
  void setEndTime(vorne::Date time) override;
  void setStatus(const ValdrinPluginCompletionStatus& status) override;

  // Rebuilds the payload from the stored values (anything else put in before
  // is dropped), sends it, then writes the JSON form.
  void send() override;
  void buildPayload();

  // {"status_message", "status_code", "execution_duration", "caused_by"},
  // null where nothing is set; "status_code" is the number here.
  nlohmann::ordered_json toJson() const;

  std::optional<ValdrinPluginCompletionStatus> status;
  vorne::Date startTime;
  std::optional<vorne::Date> endTime;

 private:
  void setDurationEntry(VDEventPayload& payload) const;
  void setStatusEntriesWithCauses(VDEventPayload& payload) const;

  const VDAPIHelpersProtocol& hub_;
};

}  // namespace valdrin
