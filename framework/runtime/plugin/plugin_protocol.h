#pragma once
// The contract of a remediator plugin class, and the entry that turns one
// into a complete run of the executable: pipeline identifier, check-in,
// check of the service, registration, work, completion event, exit code.
//
// A plugin executable's main() is one call of main() on a new object of its
// plugin class, made with std::make_shared (the hub holds the running plugin
// weakly, so an object no shared pointer owns runs as "no plugin").

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "common/completion_status.h"
#include "common/dispatch_protocol.h"
#include "framework/runtime/hub/api_helpers_protocol.h"
#include "framework/runtime/logger/logger.h"
#include "platform/values/uuid.h"
#include "platform/values/value.h"

namespace valdrin {

class ValdrinPluginProtocol : public std::enable_shared_from_this<ValdrinPluginProtocol> {
 public:
  virtual ~ValdrinPluginProtocol() = default;

  // The plugin's identifier; a run appends ".Root" or ".User".
  virtual std::string name() const = 0;
  virtual void setName(std::string name) = 0;
  virtual std::uint64_t version() const = 0;
  // The plugin's work. `parameters` is the bag the service answered the
  // registration with, none when it sent none.
  virtual ValdrinPluginCompletionStatus run(const vorne::UUID& pipeline, VDAPIHelpersProtocol& api,
                                            const std::optional<vorne::Dictionary>& parameters) = 0;

  // A new logger of subsystem "com.orvel.ValdrinFramework.Plugin" whose
  // category is the current name.
  VDLogger logger() const;
  // name + "@" + version.
  std::string description() const;

  // Runs main(VDAPI()), then ends the process with the status.
  [[noreturn]] void main();
  // Runs main(VDAPI()), sends the completion event and returns the status
  // (for executables that run several plugins).
  ValdrinPluginCompletionStatus mainNoExit();
  // One complete run; ends the process itself when the service cannot be
  // trusted (31), does not answer the registration (27) or cancels the run (30).
  ValdrinPluginCompletionStatus main(VDAPIHelpersProtocol& api);

  // Sends the ping and waits for its answer; a late answer is only logged.
  void kickPluginService(ValdrinPluginDispatchProtocol& service);
  // Check-in, check of the service, registration and cancellation handler;
  // the bag of the process's first answered registration once there is one.
  std::optional<vorne::Dictionary> registerWithPluginService(VDAPIHelpersProtocol& api);
  void sendCompletionEvent(const ValdrinPluginCompletionStatus& status);
  // The completion event, then the end of the process with the status code.
  [[noreturn]] void exitWithStatus(const ValdrinPluginCompletionStatus& status);
};

// Sends the completion event for the status (its code alone).
void sendPluginCompletionEvent(const ValdrinPluginCompletionStatus& status);

// Ends a plugin process from any thread: the completion event, then the exit
// code, with no destructor run under the plugin's work. Only the first end
// of a process goes ahead.
[[noreturn]] void endPluginRun(const ValdrinPluginCompletionStatus& status);

}  // namespace valdrin
