#pragma once
// The process event: one running process a plugin found or terminated, its
// name, sanitised executable path and code-signature state, the action and
// its result. The path event of its executable is sent just before it.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/completion_status.h"
#include "framework/runtime/events/event_tessimar.h"
#include "framework/runtime/events/path_event.h"
#include "framework/runtime/hub/api_helpers_protocol.h"
#include "framework/system/process/process.h"
#include "platform/json/json.h"

namespace valdrin {

enum class KorvathProcessEventAction { Terminate, Report };

// "terminate", "report".
std::string rawValue(KorvathProcessEventAction action);
std::optional<KorvathProcessEventAction> korvathProcessEventAction(std::string_view raw);

class KorvathProcessEventProtocol : public virtual VDEventProtocol {
 public:
  virtual void setAction(KorvathProcessEventAction action) = 0;
  virtual void setStatus(const ValdrinPluginCompletionStatus& status) = 0;
};

inline constexpr const char* kProcessEventName = "com.orvel.korvath.process";

class KorvathProcessEvent : public VDEventTessimar, public KorvathProcessEventProtocol {
 public:
  // Action Report, no status; the process is read now, before the caller
  // acts on it. `hub` outlives the event.
  KorvathProcessEvent(const VDAPIHelpersProtocol& hub, std::shared_ptr<VDProcessProtocol> process);

  // Store the value and set "process_action" / "action_status" at once.
  void setAction(KorvathProcessEventAction newAction) override;
  void setStatus(const ValdrinPluginCompletionStatus& newStatus) override;

  // The executable's path event first, then this one, the notification
  // (from Vorne 13.0), and the JSON line.
  void send() override;
  void addProcessDetails();

  // {"process", "status", "action"}; throws when the process's own form
  // cannot be made (it has exited and its name cannot be read).
  vorne::json::Json toJson() const;

  std::shared_ptr<KorvathPathEventProtocol> pathMetric;
  KorvathProcessEventAction action = KorvathProcessEventAction::Report;
  std::optional<ValdrinPluginCompletionStatus> status;
  const std::shared_ptr<VDProcessProtocol> process;

 private:
  void notify() const;

  const VDAPIHelpersProtocol& hub_;
};

}  // namespace valdrin
