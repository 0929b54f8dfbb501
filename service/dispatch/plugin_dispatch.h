#pragma once
// The one object the service exports to every accepted connection. It runs
// scan requests one at a time (serial scan queue), their scanners one after
// another (serial plugin queue), and serves plugin registrations on a
// concurrent queue. Each plugin run is a pipeline: a random identifier under
// which the service keeps a parameter bag, the process it launched, and the
// plugin's cancellation handler, from just before the launch until the plugin
// has ended. Registrations are honoured only from the process launched for
// the pipeline.

#include <sys/types.h>

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "common/completion_status.h"
#include "common/dispatch_protocol.h"
#include "platform/concurrency/dispatch_queue.h"
#include "platform/concurrency/signal_source.h"
#include "platform/values/uuid.h"
#include "service/plugins/plugin.h"
#include "service/store/update_storage.h"

namespace valdrin::service {

// A process for its whole life: its id and its start time (a later process
// that reuses the id has another start time).
struct ValdrinPluginCaller {
  pid_t pid = 0;
  unsigned long long startTime = 0;
  friend bool operator==(const ValdrinPluginCaller&, const ValdrinPluginCaller&) = default;
};

// The reason every cancellation handler receives on SIGTERM (its spelling is
// what plugins have always been sent).
inline constexpr const char* kTerminationReason = "Dispatch recieved SIGTERM";

class ValdrinPluginDispatch : public ValdrinPluginDispatchProtocol {
 public:
  // Over the shared store of the installed bundle; SIGTERM cancels the
  // running plugins and ends the process.
  static std::shared_ptr<ValdrinPluginDispatch> create();
  // Over another store, without SIGTERM handling.
  explicit ValdrinPluginDispatch(std::shared_ptr<ValdrinStorageProtocol> storage);
  ~ValdrinPluginDispatch() override;

  void runAllScanners(VDPluginPriority priority, ScanReply reply) override;
  void runAllScanners(VDPluginPriority priority, VDPluginRunEvent event, ScanReply reply) override;
  void checkIn(PingReply reply) override;
  // In-process callers are no launched plugin: they get no bag and keep no handler.
  void registerRunningPlugin(const vorne::UUID& pipeline, ParameterBagReply reply) override;
  void registerCancellationHandler(const vorne::UUID& pipeline, CancellationHandler handler) override;

  // The same for a Qrel peer as the kernel identified it.
  virtual void registerRunningPlugin(const vorne::UUID& pipeline, ParameterBagReply reply,
                                     std::optional<ValdrinPluginCaller> caller);
  virtual void registerCancellationHandler(const vorne::UUID& pipeline, CancellationHandler handler,
                                           std::optional<ValdrinPluginCaller> caller);

  // Calls every registered handler with the reason; the handlers stay.
  virtual void cancelRunningPlugins(const std::string& reason);
  // Runs one plugin for one pipeline and blocks until it has ended. Status 31
  // ends the process.
  virtual ValdrinPluginCompletionStatus runPlugin(const ValdrinPlugin& plugin,
                                                  const vorne::UUID& pipeline = vorne::UUID::random());

  // How the process ends (status 31, SIGTERM); _exit unless a test replaces it.
  void setProcessExit(std::function<void(int code)> exit) { exit_ = std::move(exit); }

 private:
  struct Pipeline {
    vorne::Dictionary bag;
    std::optional<ValdrinPluginCaller> process;  // known from the launch on
  };

  void installTerminationHandling();
  // True while the pipeline runs and `caller` is the process launched for it.
  bool isLaunchedFor(const vorne::UUID& pipeline, const std::optional<ValdrinPluginCaller>& caller);
  // The pipeline's entry once its process is known (a plugin can be quicker
  // to call than the service is to note it), or none when there is none.
  std::optional<Pipeline> launchedPipeline(std::unique_lock<std::mutex>& lock, const vorne::UUID& pipeline);

  std::map<vorne::UUID, Pipeline> pipeline_mapping_;
  std::mutex pipeline_mapping_lock_;
  std::condition_variable pipeline_launched_;
  std::map<vorne::UUID, CancellationHandler> plugin_cancel_handlers_;
  std::mutex plugin_cancel_handlers_lock_;
  const std::shared_ptr<vorne::DispatchQueue> plugin_queue_;
  const std::shared_ptr<vorne::DispatchQueue> registration_queue_;
  const std::shared_ptr<vorne::DispatchQueue> scan_queue_;
  const std::shared_ptr<ValdrinStorageProtocol> storage_;
  std::function<void(int)> exit_;
  std::unique_ptr<vorne::SignalSource> termination_;
};

// The shortest text that reads back as the same double, always with a
// fraction or an exponent ("2.0", "0.125").
std::string secondsText(double seconds);

}  // namespace valdrin::service
