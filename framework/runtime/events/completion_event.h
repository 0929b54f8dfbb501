#pragma once
// The analytics-event protocols the plugin entry relies on, and the one event
// it sends: the plugin-completion event. The analytics library gives the
// factory its other events and the completion event its full payload; until
// then the completion event below writes its JSON form to the structured log
// ("VDEvent.structured"), the same line the full event writes beside its
// analytics payload.

#include <memory>
#include <optional>

#include "common/completion_status.h"
#include "framework/runtime/events/event_tessimar.h"
#include "platform/values/value.h"

namespace valdrin {

class KorvathPluginCompletionEventProtocol : public VDEventProtocol {
 public:
  virtual void setStartTime(vorne::Date time) = 0;
  virtual void setEndTime(vorne::Date time) = 0;
  virtual void setStatus(const ValdrinPluginCompletionStatus& status) = 0;
};

inline constexpr const char* kCompletionEventName = "com.orvel.korvath.completion";

// Start time: its creation; no end time, no status.
class KorvathPluginCompletionEvent : public KorvathPluginCompletionEventProtocol {
 public:
  KorvathPluginCompletionEvent();

  void setStartTime(vorne::Date time) override { startTime_ = time; }
  void setEndTime(vorne::Date time) override { endTime_ = time; }
  void setStatus(const ValdrinPluginCompletionStatus& status) override { status_ = status; }
  // Writes the JSON form once per call.
  void send() override;

  // {"status_message", "status_code", "execution_duration", "caused_by"},
  // null where nothing is set.
  nlohmann::ordered_json toJson() const;

 private:
  std::optional<ValdrinPluginCompletionStatus> status_;
  vorne::Date startTime_;
  std::optional<vorne::Date> endTime_;
};

}  // namespace valdrin
