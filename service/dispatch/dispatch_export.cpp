/*
 * Decodes each incoming Qrel message by its selector and calls the matching method of the dispatch
 * object. Arguments are checked for presence and type first, and a message that fails this is
 * dropped without a call or a reply. Replies are wrapped in closures that own the reply callable,
 * so they can be called after receive has returned, as the registration and check-in paths do from
 * another queue.
 */
#include "service/dispatch/dispatch_export.h"

#include "service/logger/logger.h"

namespace valdrin::service {
namespace {

using vorne::qrel::Argument;
using vorne::qrel::CallablePtr;

std::optional<std::uint64_t> unsignedArgument(const std::vector<Argument>& arguments, std::size_t index) {
  if (index >= arguments.size() || !arguments[index].value()) return std::nullopt;
  return arguments[index].value()->asUInt64();
}

ScanReply scanReply(CallablePtr reply) {
  return [reply = std::move(reply)](vorne::Dictionary results) {
    if (reply) reply->call({vorne::Value(std::move(results))});
  };
}

// The start time goes with the pid because the system reuses pids: a later process with the same
// number does not match. No connection, or a pid of 0 or less, gives no caller, and the dispatch
// object matches that to no launched plugin.
std::optional<ValdrinPluginCaller> callerOf(const vorne::qrel::Invocation& invocation) {
  if (!invocation.connection) return std::nullopt;
  const auto token = invocation.connection->auditToken();
  if (token.pid() <= 0) return std::nullopt;
  return ValdrinPluginCaller{token.pid(), token.startTime()};
}

}  // namespace

void ValdrinPluginDispatchExport::receive(vorne::qrel::Invocation invocation) {
  const std::string& selector = invocation.selector;
  const auto& arguments = invocation.arguments;
  if (selector == dispatch_selector::kRunAllScanners) {
    const auto priority = unsignedArgument(arguments, 0);
    if (!priority) return;
    dispatch_->runAllScanners(static_cast<VDPluginPriority>(*priority), scanReply(invocation.reply));
  } else if (selector == dispatch_selector::kRunAllScannersForEvent) {
    const auto priority = unsignedArgument(arguments, 0);
    const auto event = unsignedArgument(arguments, 1);
    if (!priority || !event) return;
    // The casts do not check the range; runAllScanners refuses unknown values before it queues
    // anything.
    dispatch_->runAllScanners(static_cast<VDPluginPriority>(*priority), static_cast<VDPluginRunEvent>(*event),
                              scanReply(invocation.reply));
  } else if (selector == dispatch_selector::kRegisterRunningPlugin) {
    if (arguments.empty() || !arguments[0].uuid()) return;
    // A missing bag is sent as an empty Value, so the sender gets an answer either way.
    dispatch_->registerRunningPlugin(
        *arguments[0].uuid(),
        [reply = invocation.reply](std::optional<vorne::Dictionary> bag) {
          if (reply) reply->call({bag ? vorne::Value(std::move(*bag)) : vorne::Value()});
        },
        callerOf(invocation));
  } else if (selector == dispatch_selector::kRegisterCancellationHandler) {
    if (arguments.size() < 2 || !arguments[0].uuid() || !arguments[1].callable()) return;
    dispatch_->registerCancellationHandler(
        *arguments[0].uuid(),
        [callable = *arguments[1].callable()](std::string reason) { callable->call({std::move(reason)}); },
        callerOf(invocation));
  } else if (selector == dispatch_selector::kCheckIn) {
    dispatch_->checkIn([reply = invocation.reply](std::string answer) {
      if (reply) reply->call({std::move(answer)});
    });
  } else {
    ValdrinLogger().error("Ignoring message " + selector + ": not part of ValdrinPluginDispatchProtocol");
  }
}

}  // namespace valdrin::service
