/*
 * Turns calls on the dispatch interface into Qrel messages and unpacks the answers. Each remote
 * method sends its selector with the arguments as wire values; where a reply is expected, a lambda
 * that owns the caller's callback receives the answer's values and checks their presence and type
 * before using them. A malformed answer therefore becomes an empty or absent result, not an
 * invalid access.
 */
#include "common/dispatch_protocol_client.h"

#include <sys/prctl.h>
#include <unistd.h>

#include <cstdint>
#include <utility>
#include <vector>

namespace valdrin {
namespace {

using vorne::qrel::Argument;

// An empty dictionary stands for a missing or non-dictionary answer, so a caller cannot tell
// either from a scan without results.
vorne::Dictionary dictionaryOf(const std::vector<Argument>& values) {
  if (!values.empty() && values[0].value() && values[0].value()->asDictionary()) {
    return *values[0].value()->asDictionary();
  }
  return {};
}

}  // namespace

void keepOtherProcessesOutBeforeConnecting() {
  if (::geteuid() == 0) ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}

void ValdrinPluginDispatchRemote::runAllScanners(VDPluginPriority priority, ScanReply reply) {
  proxy_->send(dispatch_selector::kRunAllScanners, {vorne::Value(static_cast<std::uint64_t>(priority))},
               [reply = std::move(reply)](std::vector<Argument> values) { reply(dictionaryOf(values)); });
}

void ValdrinPluginDispatchRemote::runAllScanners(VDPluginPriority priority, VDPluginRunEvent event, ScanReply reply) {
  proxy_->send(dispatch_selector::kRunAllScannersForEvent,
               {vorne::Value(static_cast<std::uint64_t>(priority)), vorne::Value(static_cast<std::uint64_t>(event))},
               [reply = std::move(reply)](std::vector<Argument> values) { reply(dictionaryOf(values)); });
}

void ValdrinPluginDispatchRemote::registerRunningPlugin(const vorne::UUID& pipeline, ParameterBagReply reply) {
  proxy_->send(dispatch_selector::kRegisterRunningPlugin, {pipeline},
               [reply = std::move(reply)](std::vector<Argument> values) {
                 // Unlike dictionaryOf(), this keeps an empty bag apart from no bag at all.
                 if (!values.empty() && values[0].value() && values[0].value()->asDictionary()) {
                   reply(*values[0].value()->asDictionary());
                 } else {
                   reply(std::nullopt);
                 }
               });
}

void ValdrinPluginDispatchRemote::registerCancellationHandler(const vorne::UUID& pipeline,
                                                              CancellationHandler handler) {
  // The handler goes out as an argument that the service can call later, not as a reply; a missing
  // or non-string reason reaches it as an empty string.
  auto callable = vorne::qrel::makeCallable([handler = std::move(handler)](std::vector<Argument> values) {
    const std::string* reason = values.empty() || !values[0].value() ? nullptr : values[0].value()->asString();
    handler(reason ? *reason : std::string());
  });
  proxy_->send(dispatch_selector::kRegisterCancellationHandler, {pipeline, Argument(callable)});
}

void ValdrinPluginDispatchRemote::checkIn(PingReply reply) {
  proxy_->send(dispatch_selector::kCheckIn, {}, [reply = std::move(reply)](std::vector<Argument> values) {
    const std::string* answer = values.empty() || !values[0].value() ? nullptr : values[0].value()->asString();
    reply(answer ? *answer : std::string());
  });
}

}  // namespace valdrin
