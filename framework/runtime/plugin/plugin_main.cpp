/*
 * Carries a plugin through one run: takes the pipeline identifier from the process arguments,
 * checks in with the service, verifies it, registers, calls run() and logs the outcome. The
 * registration bag and the run's start time are kept for the whole process, because reply handlers
 * may outlive the plugin and the completion event is made without one. main(api) returns a status
 * and leaves the event and the exit to its callers. A failed check, an unanswered registration or
 * a cancellation ends the process through endPluginRun() instead.
 */
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>

#include "framework/runtime/events/events_factory.h"
#include "framework/runtime/hub/api_helpers_protocol.h"
#include "framework/runtime/hub/process_end.h"
#include "framework/runtime/plugin/plugin_protocol.h"
#include "framework/runtime/plugin/service_reply_timeout.h"
#include "framework/runtime/utilities/crash_log.h"
#include "framework/runtime/utilities/printed_text.h"
#include "framework/runtime/utilities/vnode_aging.h"
#include "platform/concurrency/dispatch_semaphore.h"
#include "platform/json/json.h"

namespace valdrin {
namespace {

using Code = ValdrinPluginCompletionStatus::Code;

constexpr const char* kRuntimeSignpost = "Plugin_Total_Runtime";

// The bag of the process's first registration that carried one; later
// plugins of the same process use it without talking to the service again.
struct RegistrationResult {
  std::mutex mutex;
  // Still empty after a reply without a bag, so the next plugin of the process registers anew.
  std::optional<vorne::Dictionary> bag;
};

// When the current plugin run began; until a run begins, when the program was
// loaded. The completion event is made only as the run ends, so its own
// creation time as the start would report a run of almost no time.
std::atomic<std::int64_t> runStartNanoseconds{
    std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count()};

// Called at the start of each run, so that in a process with several plugins each completion event
// measures its own run.
void markRunStart() {
  runStartNanoseconds.store(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

vorne::Date runStart() {
  return vorne::Date(std::chrono::duration_cast<vorne::Date::duration>(std::chrono::nanoseconds(runStartNanoseconds.load())));
}

RegistrationResult& registrationResult() {
  // Never destroyed: a late reply may still write it while the process ends.
  static auto* result = new RegistrationResult;
  return *result;
}

// Reads the arguments from the kernel, as main(api) is given no argc and argv. A zero byte ends
// each one: "tool\0abc\0" gives "tool" and "abc", after which start is 9, the block's size, and
// the loop stops. An empty argument is kept as an empty string, and an unreadable file gives an
// empty list.
std::vector<std::string> processArguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  const std::string block{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::vector<std::string> arguments;
  std::size_t start = 0;
  while (start < block.size()) {
    const auto end = block.find('\0', start);
    arguments.push_back(block.substr(start, end == std::string::npos ? std::string::npos : end - start));
    // Needed for a last argument without its zero byte: npos + 1 wraps to 0 and the loop would
    // start over without end.
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return arguments;
}

std::string printedList(const std::vector<std::string>& items) {
  std::string printed = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) printed += ", ";
    printed += printedTextLiteral(items[i]);
  }
  return printed + "]";
}

// Tells a missing bag from an empty one: no bag prints nil, an empty one [:], and one entry
// ["key": "value"].
std::string printedBag(const std::optional<vorne::Dictionary>& bag) {
  if (!bag) return "nil";
  std::string printed = "[";
  bool first = true;
  for (const auto& [key, value] : *bag) {
    if (!first) printed += ", ";
    first = false;
    printed += printedTextLiteral(key) + ": " + vorne::json::write(vorne::json::fromValue(value));
  }
  return printed + (bag->empty() ? ":]" : "]");
}

}  // namespace

VDLogger ValdrinPluginProtocol::logger() const { return VDLogger(kPluginLogSubsystem, name()); }

std::string ValdrinPluginProtocol::description() const { return name() + "@" + std::to_string(version()); }

void ValdrinPluginProtocol::main() { exitWithStatus(main(VDAPI())); }

ValdrinPluginCompletionStatus ValdrinPluginProtocol::mainNoExit() {
  const auto status = main(VDAPI());
  sendCompletionEvent(status);
  return status;
}

ValdrinPluginCompletionStatus ValdrinPluginProtocol::main(VDAPIHelpersProtocol& api) {
  markRunningAsPlugin();
  markRunStart();
  logger().signpostBegin(kRuntimeSignpost);

  const auto arguments = processArguments();
  auto pipeline = vorne::UUID::random();
  // The first argument is the program itself, so the identifier is the second. When it is missing
  // or does not parse, the random one stays.
  if (arguments.size() > 1) {
    if (auto given = vorne::UUID::parse(arguments[1])) pipeline = *given;
  }
  ::unsetenv("MAGIC");
  setName(name() + (api.isRoot() ? ".Root" : ".User"));
  appendCrashLogMessage("Pipeline ID: " + pipeline.text());
  api.setPlugin(weak_from_this());
  logger().info("Plugin called with args " + printedList(arguments), false);
  // Must come before the registration, which reads the pipeline back from VDAPI() and would
  // otherwise register a random one.
  VDAPI().setPipeline(pipeline);

  const auto parameters = registerWithPluginService(api);
  setVnodeRapidAgingState(true);
  const auto status = run(pipeline, api, parameters);
  setVnodeRapidAgingState(false);

  logger().info("ValdrinPlugin completed with status: " + std::to_string(status.code()) + " - " + status.description(),
                true);
  logger().signpostEnd(kRuntimeSignpost);
  return status;
}

void ValdrinPluginProtocol::kickPluginService(ValdrinPluginDispatchProtocol& service) {
  vorne::DispatchSemaphore answered(0);
  // Shared with the handler, because this function returns after a timeout and a late answer still
  // needs a place to be written.
  auto reply = std::make_shared<std::string>();
  auto mutex = std::make_shared<std::mutex>();
  service.checkIn([answered, reply, mutex](std::string answer) mutable {
    {
      std::lock_guard lock(*mutex);
      *reply = std::move(answer);
    }
    answered.signal();
  });
  // A silent ping does not stop the run: the registration that follows has its own wait, and that
  // one is fatal.
  if (!answered.wait(serviceReplyTimeout())) {
    logger().error("Timed out waiting for ValdrinPluginService to ping", false);
    return;
  }
  std::lock_guard lock(*mutex);
  logger().trace("Service check-in ping recieved " + *reply + " from ValdrinPluginService!");
}

std::optional<vorne::Dictionary> ValdrinPluginProtocol::registerWithPluginService(VDAPIHelpersProtocol& api) {
  auto& result = registrationResult();
  {
    // Held only for this look: the reply handler takes the same mutex, so keeping it through the
    // wait below would block the answer until the timeout.
    std::lock_guard lock(result.mutex);
    if (result.bag) return result.bag;
  }
  kickPluginService(*api.pluginService());

  // Checked before the registration, so a service that fails the check never receives the pipeline
  // or the handlers.
  if (!api.connection()->verify()) {
    logger().notice("PluginService has an invalid code signature, terminating", false);
    exitWithStatus(ValdrinPluginCompletionStatus(Code::BadPluginServiceSignature,
                                                 "PluginService had an invalid code signature"));
  }

  const auto pipeline = VDAPI().pipeline().value_or(vorne::UUID::random());
  vorne::DispatchSemaphore answered(0);
  api.pluginService()->registerRunningPlugin(
      pipeline, [answered, pluginLogger = logger()](std::optional<vorne::Dictionary> bag) mutable {
        pluginLogger.notice("Plugin registration reply called! " + printedBag(bag), true);
        {
          auto& result = registrationResult();
          std::lock_guard lock(result.mutex);
          result.bag = std::move(bag);
        }
        answered.signal();
      });
  // The handler outlives this object (a multi-plugin file releases each
  // plugin after its run): it keeps its own logger and nothing of `this`.
  api.pluginService()->registerCancellationHandler(pipeline, [pluginLogger = logger()](std::string reason) mutable {
    pluginLogger.notice("Cancellation handler called for reason: " + reason, true);
    endPluginRun(ValdrinPluginCompletionStatus(Code::PluginCanceled,
                                               "plugin cancellation handler called for reason " + reason));
  });

  // Waits only after the cancellation handler is handed over as well, so a cancellation can be
  // heard during the wait.
  if (!answered.wait(serviceReplyTimeout())) {
    logger().error("Timed out waiting for ValdrinPluginService", true);
    exitWithStatus(ValdrinPluginCompletionStatus(Code::NotContactable,
                                                 "Timed out waiting for com.orvel.ValdrinFramework.PluginService"));
  }
  std::lock_guard lock(result.mutex);
  return result.bag;
}

void ValdrinPluginProtocol::sendCompletionEvent(const ValdrinPluginCompletionStatus& status) {
  sendPluginCompletionEvent(status);
}

void ValdrinPluginProtocol::exitWithStatus(const ValdrinPluginCompletionStatus& status) { endPluginRun(status); }

// Takes the start from the latest markRunStart(), so it must be called after a run ends and before
// the next plugin begins.
void sendPluginCompletionEvent(const ValdrinPluginCompletionStatus& status) {
  const auto event = VDAPI().event()->getCompletionEvent();
  // The code alone: the event's description is always the code's name.
  event->setStatus(ValdrinPluginCompletionStatus(status.statusCode()));
  event->setStartTime(runStart());
  event->setEndTime(std::chrono::system_clock::now());
  event->send();
}

void endPluginRun(const ValdrinPluginCompletionStatus& status) {
  // Claimed before the event is sent, so that when a cancellation meets a run that is just ending,
  // one of the two sends its event and sets the exit code, not both.
  claimProcessEnd();
  sendPluginCompletionEvent(status);
  endProcessNow(static_cast<int>(static_cast<std::int32_t>(status.code())));
}

}  // namespace valdrin
