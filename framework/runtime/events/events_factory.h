#pragma once
// The event factory: the hub's `event` member and the only way plugins get
// events. Every call makes a new event; nothing is cached.

#include <memory>

#include "framework/runtime/events/completion_event.h"
#include "framework/runtime/hub/api_helpers_protocol.h"

namespace valdrin {

class ValdrinPluginAPIEventsProtocol {
 public:
  virtual ~ValdrinPluginAPIEventsProtocol() = default;
  virtual std::shared_ptr<KorvathPluginCompletionEventProtocol> getCompletionEvent() = 0;
};

class ValdrinPluginAPIEvents : public ValdrinPluginAPIEventsProtocol {
 public:
  // The hub whose plugin and pipeline the events' common entries name; the
  // hub makes its factory with itself and outlives it and its events.
  explicit ValdrinPluginAPIEvents(const VDAPIHelpersProtocol& hub) : hub_(hub) {}

  // No status, start time now, no end time.
  std::shared_ptr<KorvathPluginCompletionEventProtocol> getCompletionEvent() override;

 private:
  const VDAPIHelpersProtocol& hub_;
};

}  // namespace valdrin
