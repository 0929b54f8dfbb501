#pragma once
// The event factory: the hub's `event` member and the only way plugins get
// events. Every call makes a new event; nothing is cached.

#include <memory>

#include "framework/files/path/path_protocols.h"
#include "framework/runtime/events/behavioral_detection_event.h"
#include "framework/runtime/events/completion_event.h"
#include "framework/runtime/events/launch_daemon_agent_event.h"
#include "framework/runtime/events/path_event.h"
#include "framework/runtime/events/process_event.h"
#include "framework/runtime/events/provenance_event.h"
#include "framework/runtime/hub/api_helpers_protocol.h"

namespace valdrin {

class ValdrinPluginAPIEventsProtocol {
 public:
  virtual ~ValdrinPluginAPIEventsProtocol() = default;
  virtual std::shared_ptr<KorvathPluginCompletionEventProtocol> getCompletionEvent() = 0;
  virtual std::shared_ptr<KorvathPathEventProtocol> getPathEvent(const std::shared_ptr<VDPluginPathProtocol>& path) = 0;
  virtual std::shared_ptr<KorvathProcessEventProtocol> getProcessEvent(
      const std::shared_ptr<VDProcessProtocol>& process) = 0;
  virtual std::shared_ptr<KorvathLaunchDaemonAgentEventProtocol> getLaunchDaemonAgentEvent(
      const std::shared_ptr<ValdrinServioDaemonAgentProtocol>& service) = 0;
  // Null below Vorne 13.3 or when the entry has no provenance information.
  virtual std::shared_ptr<KorvathProvenanceEventProtocol> getProvenanceEvent(
      const std::shared_ptr<VDPluginPathProtocol>& path) = 0;
  virtual std::shared_ptr<KorvathPluginBehavioralDetectionEventProtocol> getBehavioralDetectionEvent(
      const VDBehavioralDetectionFacts& event) = 0;
};

class ValdrinPluginAPIEvents : public ValdrinPluginAPIEventsProtocol {
 public:
  // The hub whose plugin and pipeline the events' common entries name; the
  // hub makes its factory with itself and outlives it and its events.
  explicit ValdrinPluginAPIEvents(const VDAPIHelpersProtocol& hub) : hub_(hub) {}

  // No status, start time now, no end time.
  std::shared_ptr<KorvathPluginCompletionEventProtocol> getCompletionEvent() override;
  std::shared_ptr<KorvathPathEventProtocol> getPathEvent(const std::shared_ptr<VDPluginPathProtocol>& path) override;
  std::shared_ptr<KorvathProcessEventProtocol> getProcessEvent(
      const std::shared_ptr<VDProcessProtocol>& process) override;
  std::shared_ptr<KorvathLaunchDaemonAgentEventProtocol> getLaunchDaemonAgentEvent(
      const std::shared_ptr<ValdrinServioDaemonAgentProtocol>& service) override;
  std::shared_ptr<KorvathProvenanceEventProtocol> getProvenanceEvent(
      const std::shared_ptr<VDPluginPathProtocol>& path) override;
  std::shared_ptr<KorvathPluginBehavioralDetectionEventProtocol> getBehavioralDetectionEvent(
      const VDBehavioralDetectionFacts& event) override;

 private:
  const VDAPIHelpersProtocol& hub_;
};

}  // namespace valdrin
