#pragma once
// The service-job event: one daemon or agent job of the service manager that
// a plugin reported, unloaded or whose files it removed. Its children, sent
// just before it in this order: the path event of its executable, the path
// event of its plist, the process event of its running process.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/completion_status.h"
#include "framework/runtime/events/event_tessimar.h"
#include "framework/runtime/events/path_event.h"
#include "framework/runtime/events/process_event.h"
#include "framework/runtime/hub/api_helpers_protocol.h"
#include "framework/system/servio/servio_protocols.h"
#include "platform/json/json.h"

namespace valdrin {

enum class KorvathLaunchDaemonAgentEventAction { Unload, RemovePlist, RemoveExecutable, Report };

// "unload", "remove_plist", "remove_executable", "report".
std::string rawValue(KorvathLaunchDaemonAgentEventAction action);
std::optional<KorvathLaunchDaemonAgentEventAction> korvathLaunchDaemonAgentEventAction(std::string_view raw);

class KorvathLaunchDaemonAgentEventProtocol : public virtual VDEventProtocol {
 public:
  virtual void setAction(KorvathLaunchDaemonAgentEventAction action) = 0;
  virtual void setStatus(const ValdrinPluginCompletionStatus& status) = 0;
};

inline constexpr const char* kLaunchDaemonAgentEventName = "com.orvel.korvath.launchdaemonagent";

class KorvathLaunchDaemonAgentEvent : public VDEventTessimar, public KorvathLaunchDaemonAgentEventProtocol {
 public:
  // Action Report, no status; the job and its children are read now, before
  // the caller acts on the job. `hub` outlives the event.
  KorvathLaunchDaemonAgentEvent(const VDAPIHelpersProtocol& hub,
                                std::shared_ptr<ValdrinServioDaemonAgentProtocol> service);

  // Only stored: the payload takes them when the event is sent.
  void setAction(KorvathLaunchDaemonAgentEventAction newAction) override { action = newAction; }
  void setStatus(const ValdrinPluginCompletionStatus& newStatus) override { status = newStatus; }

  void send() override;
  void addServiceDetails();

  // {"service": {"label", "executable_path", "arguments"}, "status", "action"}.
  vorne::json::Json toJson() const;

  KorvathLaunchDaemonAgentEventAction action = KorvathLaunchDaemonAgentEventAction::Report;
  std::optional<ValdrinPluginCompletionStatus> status;
  const std::shared_ptr<ValdrinServioDaemonAgentProtocol> service;
  std::shared_ptr<KorvathPathEventProtocol> executablePathEvent;
  std::shared_ptr<KorvathPathEventProtocol> plistPathEvent;
  std::shared_ptr<KorvathProcessEventProtocol> processEvent;

 private:
  const VDAPIHelpersProtocol& hub_;
};

}  // namespace valdrin
