/*
 * Brings the service online and then hands the main thread to the run loop. It logs the process,
 * the service name and an entry of the program's own information list, resumes the listener, and
 * does not return to its caller. If listening fails the process exits with a failure status, and
 * if the loop ever ends it aborts.
 */
#include "service/program/service_entry.h"

#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "common/dispatch_protocol.h"
#include "platform/codesign/codesign.h"
#include "platform/concurrency/run_loop.h"
#include "platform/json/json.h"
#include "service/logger/logger.h"

namespace valdrin::service {
namespace {

// The program's own information list is the one embedded in its signature.
std::optional<vorne::Value> ownInfoValue(const std::string& key) {
  std::shared_ptr<vorne::StaticCode> code;
  vorne::SigningInformation information;
  // The second call runs only if the first succeeded, so code is set when it is used. A failure of
  // either yields nullopt, which is logged as "nil".
  if (vorne::StaticCode::create("/proc/self/exe", "", code) != 0 || code->copySigningInformation(information) != 0) {
    return std::nullopt;
  }
  const auto list = information.infoPlist();
  const vorne::Value* value = list ? list->find(key) : nullptr;
  // Copies the value out, because the pointer must not outlive the list it was found in.
  return value ? std::optional<vorne::Value>(*value) : std::nullopt;
}

std::string optionalText(const std::optional<vorne::Value>& value) {
  if (!value) return "nil";
  // This text is just for the log, so a value that JSON cannot express must not stop the start.
  try {
    return vorne::json::write(vorne::json::fromValue(*value));
  } catch (const std::exception&) {
    return "<value without a text form>";
  }
}

}  // namespace

void runPluginService(const std::shared_ptr<ValdrinPluginDispatchDelegate>& delegate,
                      const std::shared_ptr<vorne::qrel::Listener>& listener) {
  auto& log = ValdrinLogger();
  log.info("PluginDispatcher coming online: " + std::to_string(::getpid()) + " <Thread main, tid " +
           std::to_string(::gettid()) + ">");
  log.info("Service name: " + listener->serviceName().value_or("nil"));
  const std::optional<vorne::Value> qrel_info = ownInfoValue("QrelService");
  log.info("Qrel Info: " + optionalText(qrel_info));

  try {
    listener->resume();
  } catch (const std::exception& error) {
    log.error(std::string("Cannot listen on ") + valdrin::kPluginServiceName + ": " + error.what());
    std::exit(EXIT_FAILURE);
  }
  // The delegate, and with it the dispatch object, lives as long as the loop.
  const auto kept = delegate;
  vorne::RunLoop::main().run();
  log.error("Runloop finished");
  std::abort();
}

}  // namespace valdrin::service
