#pragma once
// The Qrel protocol of the plugin-dispatch service, shared by the service
// (which exports it), the scheduler (which asks for scans) and the plugin
// framework (whose plugins register their pipelines). Every method answers
// through a callable passed last, which the receiver may call later and from
// any thread; none returns a value.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/run_enumerations.h"
#include "platform/qrel/interface.h"
#include "platform/values/uuid.h"
#include "platform/values/value.h"

namespace valdrin {

// The Qrel service name the service manager registers for the service.
inline constexpr const char* kPluginServiceName = "com.orvel.ValdrinFramework.PluginService";
// A client needs this Boolean entitlement ...
inline constexpr const char* kPluginServiceEntitlement = "com.orvel.private.valdrin.pluginservice";
// ... or, on internal builds only, this engineering one.
inline constexpr const char* kPluginServiceInternalToolEntitlement =
    "com.orvel.private.valdrin.pluginservice.internaltool";
// What plugins require of the service they talk to.
inline constexpr const char* kTrustedPluginServiceEntitlement = "com.orvel.private.valdrin.trustedpluginservice";

namespace dispatch_selector {
inline constexpr const char* kRunAllScanners = "runAllScannersWithPriority:reply:";
inline constexpr const char* kRunAllScannersForEvent = "runAllScannersWithPriority:forEvent:reply:";
inline constexpr const char* kRegisterRunningPlugin = "registerRunningPluginWithPipeline_id:withReply:";
inline constexpr const char* kRegisterCancellationHandler =
    "registerCancellationHandlerForPipeline_id:withCancellationHandler:";
inline constexpr const char* kCheckIn = "checkInWithPing:";
}  // namespace dispatch_selector

// Plugin name to completion status code (a number).
using ScanReply = std::function<void(vorne::Dictionary results)>;
// The pipeline's parameter bag, or none for a pipeline the service does not
// run for the caller.
using ParameterBagReply = std::function<void(std::optional<vorne::Dictionary> bag)>;
// Called with the reason when the service cancels the pipeline.
using CancellationHandler = std::function<void(std::string reason)>;
using PingReply = std::function<void(std::string answer)>;

class ValdrinPluginDispatchProtocol {
 public:
  virtual ~ValdrinPluginDispatchProtocol() = default;

  // The older form: run event Periodic.
  virtual void runAllScanners(VDPluginPriority priority, ScanReply reply) = 0;
  virtual void runAllScanners(VDPluginPriority priority, VDPluginRunEvent event, ScanReply reply) = 0;
  virtual void registerRunningPlugin(const vorne::UUID& pipeline, ParameterBagReply reply) = 0;
  virtual void registerCancellationHandler(const vorne::UUID& pipeline, CancellationHandler handler) = 0;
  virtual void checkIn(PingReply reply) = 0;
};

// The protocol's message types, for the exporting and the calling side.
std::shared_ptr<const vorne::qrel::Interface> valdrinPluginDispatchInterface();

}  // namespace valdrin
