#pragma once
// The scheduler's link to the plugin-dispatch service: every request opens its
// own Qrel connection (no options, so the plain lookup also as root), asks
// synchronously, logs one line per scanner from the reply and closes the
// connection again. Requests on several threads at once share nothing but the
// logger.

#include <memory>
#include <string>

#include "common/dispatch_protocol.h"
#include "platform/qrel/configuration.h"
#include "platform/values/value.h"
#include "scheduler/client/scan_requester.h"
#include "service/logger/logger.h"

namespace valdrin::scheduler {

class ScanClient : public ScanRequester {
 public:
  explicit ScanClient(std::shared_ptr<service::VDLogger> logger,
                      vorne::qrel::Configuration configuration = vorne::qrel::Configuration::machine(),
                      std::string serviceName = kPluginServiceName);

  using ScanRequester::doScan;
  ScanResult doScan(VDPluginRunEvent event, VDPluginPriority priority = VDPluginPriority::All,
                    bool needsCompatInterface = false) override;

 private:
  void logReply(const vorne::Dictionary& results) const;

  std::shared_ptr<service::VDLogger> logger_;
  vorne::qrel::Configuration configuration_;
  std::string serviceName_;
};

}  // namespace valdrin::scheduler
