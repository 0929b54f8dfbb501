#include "scheduler/client/scan_client.h"

#include <unistd.h>

#include <cmath>
#include <limits>

#include "common/dispatch_protocol_client.h"
#include "platform/qrel/connection.h"
#include "scheduler/client/request_outcome.h"
#include "scheduler/client/status_names.h"

namespace valdrin::scheduler {
namespace {

// The status code in a reply entry: any integer that fits, or a real number
// holding one (a number object may carry either).
std::optional<std::int64_t> statusCode(const vorne::Value& value) {
  if (value.isInteger()) return value.asInt64();
  if (const double* real = value.asReal()) {
    if (std::isfinite(*real) && std::trunc(*real) == *real && *real >= -9.2e18 && *real <= 9.2e18) {
      return static_cast<std::int64_t>(*real);
    }
  }
  return std::nullopt;
}

std::string realUserId() { return std::to_string(::getuid()); }

}  // namespace

ScanClient::ScanClient(std::shared_ptr<service::VDLogger> logger, vorne::qrel::Configuration configuration,
                       std::string serviceName)
    : logger_(std::move(logger)), configuration_(std::move(configuration)), serviceName_(std::move(serviceName)) {}

void ScanClient::logReply(const vorne::Dictionary& results) const {
  for (const auto& [name, value] : results) {
    if (auto code = statusCode(value)) {
      logger_->notice("Scanner [" + name + "] - Status: " + schedulerStatusText(*code));
    } else {
      logger_->error("No status for key " + name + ". PluginDispatch is behaving oddly.");
    }
  }
}

ScanResult ScanClient::doScan(VDPluginRunEvent event, VDPluginPriority priority, bool needsCompatInterface) {
  // Shared with the handlers, which may run after this call has returned.
  auto outcome = std::make_shared<RequestOutcome>();
  auto logger = logger_;

  keepOtherProcessesOutBeforeConnecting();
  auto connection = vorne::qrel::Connection::toService(serviceName_, 0, configuration_);
  connection->setRemoteInterface(valdrinPluginDispatchInterface());
  connection->setInterruptionHandler([logger, outcome] {
    logger->critical("Qrel connection interrupted");
    outcome->connectionInterrupted();
  });
  connection->setInvalidationHandler([logger, outcome] {
    logger->critical("Qrel connection invalidated");
    outcome->connectionInvalidated();
  });
  connection->resume();

  auto proxy = connection->synchronousRemoteProxy([logger, outcome](const vorne::qrel::ConnectionError& error) {
    logger->critical("ValdrinPluginService connection error: " + error.text());
    outcome->requestFailed();
  });
  ValdrinPluginDispatchRemote service(proxy);

  logger_->notice("Starting system scan, running as " + realUserId());
  auto handleReply = [this, outcome](vorne::Dictionary results) {
    logReply(results);
    outcome->replyHandled();
  };
  // Returns only after the reply or the error handler has run.
  if (needsCompatInterface) {
    service.runAllScanners(priority, handleReply);
  } else {
    service.runAllScanners(priority, event, handleReply);
  }

  connection->invalidate();
  // The closing queues the invalidation handler on the connection's queue;
  // letting it run first keeps the log in the order things happened and
  // releases what the handlers hold before this call returns.
  connection->queue()->sync([] {});
  logger_->notice("Finished system scan, ran as " + realUserId());
  if (outcome->failed()) return ScanResult::failure(ValdrinError(ValdrinError::Case::needReschedule));
  return ScanResult::success();
}

}  // namespace valdrin::scheduler
