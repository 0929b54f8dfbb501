// ValdrinPluginService: started by the service manager, listens on its Qrel
// name and runs the bundle's plugins for the scheduler's scan requests until
// SIGTERM (or a plugin that found this service untrustworthy) ends it.

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <optional>

#include "common/dispatch_protocol.h"
#include "platform/codesign/codesign.h"
#include "platform/concurrency/run_loop.h"
#include "platform/json/json.h"
#include "platform/qrel/listener.h"
#include "service/logger/logger.h"
#include "service/program/connection_policy.h"

namespace {

// The program's own information list is the one embedded in its signature.
std::optional<vorne::Value> ownInfoValue(const std::string& key) {
  std::shared_ptr<vorne::StaticCode> code;
  vorne::SigningInformation information;
  if (vorne::StaticCode::create("/proc/self/exe", "", code) != 0 || code->copySigningInformation(information) != 0) {
    return std::nullopt;
  }
  const auto list = information.infoPlist();
  const vorne::Value* value = list ? list->find(key) : nullptr;
  return value ? std::optional<vorne::Value>(*value) : std::nullopt;
}

std::string optionalText(const std::optional<vorne::Value>& value) {
  if (!value) return "nil";
  try {
    return vorne::json::write(vorne::json::fromValue(*value));
  } catch (const std::exception&) {
    return "<value without a text form>";
  }
}

}  // namespace

int main() {
  using valdrin::service::ValdrinLogger;
  auto& log = ValdrinLogger();
  // An ignored SIGCHLD survives exec: inherited like that, the kernel would
  // reap every plugin before its exit code could be read.
  ::signal(SIGCHLD, SIG_DFL);

  const auto delegate = std::make_shared<valdrin::service::ValdrinPluginDispatchDelegate>();
  const auto listener = vorne::qrel::Listener::forService(valdrin::kPluginServiceName);
  listener->setDelegate(delegate);

  log.info("PluginDispatcher coming online: " + std::to_string(::getpid()) + " <Thread main, tid " +
           std::to_string(::gettid()) + ">");
  log.info("Service name: " + listener->serviceName().value_or("nil"));
  const std::optional<vorne::Value> qrel_info = ownInfoValue("QrelService");
  log.info("Qrel Info: " + optionalText(qrel_info));

  try {
    listener->resume();
  } catch (const std::exception& error) {
    log.error(std::string("Cannot listen on ") + valdrin::kPluginServiceName + ": " + error.what());
    return EXIT_FAILURE;
  }
  vorne::RunLoop::main().run();
  log.error("Runloop finished");
  std::abort();
}
