/*
 * Runs scanner plugins for scan requests and answers the plugin processes that register while
 * running. runAllScanners holds the serial scan queue for a whole scan and puts each scanner on
 * the serial plugin queue, where runPlugin blocks until the plugin ends, so scanners run one after
 * another. Meanwhile registrations arrive on the concurrent registration queue and are matched
 * against pipeline_mapping_, which runPlugin fills before the launch and clears afterwards. The
 * mapping and the cancellation handlers have separate locks, which this code does not nest.
 */
#include "service/dispatch/plugin_dispatch.h"

#include <signal.h>
#include <unistd.h>

#include <charconv>
#include <chrono>

#include "platform/concurrency/dispatch_group.h"
#include "platform/json/json.h"
#include "service/logger/logger.h"
#include "service/plugins/plugin_enumerations.h"

namespace valdrin::service {
namespace {

std::string threadDescription() { return "<Thread tid " + std::to_string(::gettid()) + ">"; }

// A bag that cannot be written as JSON costs just the log detail. The exception must not get out,
// or the registration that logs the bag would end before its reply is sent.
std::string bagText(const std::optional<vorne::Dictionary>& bag) {
  if (!bag) return "nil";
  try {
    return vorne::json::write(vorne::json::fromValue(vorne::Value(*bag)));
  } catch (const std::exception&) {
    return "<bag without a text form>";
  }
}

std::string callerText(const std::optional<ValdrinPluginCaller>& caller) {
  return caller ? "process " + std::to_string(caller->pid) : "a caller without a process";
}

}  // namespace

// std::to_chars writes the shortest exact form, so 2.0 comes out as 2 and gets .0 added, while
// 0.25 and 1e-05 stay as they are. The n in the search keeps inf and nan unchanged.
std::string secondsText(double seconds) {
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, seconds);
  std::string text(buffer, result.ptr);
  if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
  return text;
}

std::shared_ptr<ValdrinPluginDispatch> ValdrinPluginDispatch::create() {
  auto dispatch = std::make_shared<ValdrinPluginDispatch>(ValdrinUpdateStorage::defaultStore());
  dispatch->installTerminationHandling();
  return dispatch;
}

ValdrinPluginDispatch::ValdrinPluginDispatch(std::shared_ptr<ValdrinStorageProtocol> storage)
    : plugin_queue_(vorne::DispatchQueue::serial("PluginQueue")),
      registration_queue_(vorne::DispatchQueue::concurrent("RegistrationQueue")),
      scan_queue_(vorne::DispatchQueue::serial("ScanQueue")),
      storage_(std::move(storage)),
      exit_([](int code) { ::_exit(code); }) {}

ValdrinPluginDispatch::~ValdrinPluginDispatch() = default;

void ValdrinPluginDispatch::installTerminationHandling() {
  // Runs on the concurrent registration queue, so it need not wait for a scan that occupies the
  // serial queues. The source is cancelled first to keep a second SIGTERM from starting another
  // pass.
  termination_ = std::make_unique<vorne::SignalSource>(SIGTERM, registration_queue_, [this] {
    termination_->cancel();
    ValdrinLogger().critical("Received SIGTERM, canceling running plugins then exiting");
    cancelRunningPlugins(kTerminationReason);
    exit_(0);
  });
  termination_->resume();
}

void ValdrinPluginDispatch::checkIn(PingReply reply) {
  registration_queue_->async([reply = std::move(reply)] {
    ValdrinLogger().trace("Got checkin, calling reply");
    reply("Pong!");
  });
}

void ValdrinPluginDispatch::registerRunningPlugin(const vorne::UUID& pipeline, ParameterBagReply reply) {
  registerRunningPlugin(pipeline, std::move(reply), std::nullopt);
}

void ValdrinPluginDispatch::registerCancellationHandler(const vorne::UUID& pipeline, CancellationHandler handler) {
  registerCancellationHandler(pipeline, std::move(handler), std::nullopt);
}

// The caller must hold the lock, which the wait gives up while it sleeps. An unknown pipeline
// returns nothing at once; a known one waits up to 10 seconds for runPlugin's launch callback to
// fill in the process. After a timeout the entry comes back without a process, and the callers
// here treat that as no match. The result is a copy, usable after the lock is released.
std::optional<ValdrinPluginDispatch::Pipeline> ValdrinPluginDispatch::launchedPipeline(
    std::unique_lock<std::mutex>& lock, const vorne::UUID& pipeline) {
  auto known = [&] {
    auto it = pipeline_mapping_.find(pipeline);
    return it == pipeline_mapping_.end() || it->second.process.has_value();
  };
  pipeline_launched_.wait_for(lock, std::chrono::seconds(10), known);
  auto it = pipeline_mapping_.find(pipeline);
  if (it == pipeline_mapping_.end()) return std::nullopt;
  return it->second;
}

bool ValdrinPluginDispatch::isLaunchedFor(const vorne::UUID& pipeline,
                                          const std::optional<ValdrinPluginCaller>& caller) {
  std::unique_lock lock(pipeline_mapping_lock_);
  const auto entry = launchedPipeline(lock, pipeline);
  // Two empty optionals compare equal, so without the separate caller test a missing caller would
  // match an entry whose process is not yet known.
  return entry && caller && entry->process == caller;
}

void ValdrinPluginDispatch::registerRunningPlugin(const vorne::UUID& pipeline, ParameterBagReply reply,
                                                  std::optional<ValdrinPluginCaller> caller) {
  registration_queue_->async([this, pipeline, reply = std::move(reply), caller] {
    auto& log = ValdrinLogger();
    log.debug("Hello " + pipeline.text() + " from thead " + threadDescription());
    std::optional<vorne::Dictionary> bag;
    bool refused = false;
    {
      std::unique_lock lock(pipeline_mapping_lock_);
      // An unknown pipeline is not logged as refused, but like a refused one it gets no bag; reply
      // is called in both cases.
      if (const auto entry = launchedPipeline(lock, pipeline)) {
        if (caller && entry->process == caller) {
          bag = entry->bag;
        } else {
          refused = true;
        }
      }
    }
    if (refused) {
      log.warning("Refusing pipeline " + pipeline.text() + " to " + callerText(caller) +
                  ": the plugin was not launched as that process");
    }
    log.debug("Responding to " + pipeline.text() + " with " + bagText(bag));
    reply(bag);
  });
}

void ValdrinPluginDispatch::registerCancellationHandler(const vorne::UUID& pipeline, CancellationHandler handler,
                                                        std::optional<ValdrinPluginCaller> caller) {
  registration_queue_->async([this, pipeline, handler = std::move(handler), caller] {
    if (!isLaunchedFor(pipeline, caller)) {
      ValdrinLogger().warning("Not keeping a cancellation handler for pipeline " + pipeline.text() + " from " +
                              callerText(caller) + ": no plugin runs as that process for it");
      return;
    }
    {
      std::lock_guard lock(plugin_cancel_handlers_lock_);
      plugin_cancel_handlers_[pipeline] = handler;
    }
    // The plugin may have ended between the check and the store, after its
    // handler was cleared: such a handler must not stay.
    if (!isLaunchedFor(pipeline, caller)) {
      std::lock_guard lock(plugin_cancel_handlers_lock_);
      plugin_cancel_handlers_.erase(pipeline);
    }
  });
}

void ValdrinPluginDispatch::cancelRunningPlugins(const std::string& reason) {
  std::lock_guard lock(plugin_cancel_handlers_lock_);
  for (const auto& [pipeline, handler] : plugin_cancel_handlers_) {
    ValdrinLogger().debug("Canceling plugin " + pipeline.text());
    handler(reason);
  }
}

ValdrinPluginCompletionStatus ValdrinPluginDispatch::runPlugin(const ValdrinPlugin& plugin,
                                                               const vorne::UUID& pipeline) {
  auto& log = ValdrinLogger();
  {
    // The entry must exist before the plugin starts: the new process may register before its pid
    // is recorded, and without an entry it would count as unknown and get no bag instead of
    // waiting.
    std::lock_guard lock(pipeline_mapping_lock_);
    if (pipeline_mapping_.count(pipeline) == 0) {
      log.log("Creating param bag for");
      pipeline_mapping_[pipeline] = Pipeline{};
    }
  }
  const auto status = plugin.run(pipeline, [this, pipeline](pid_t pid, unsigned long long startTime) {
    {
      std::lock_guard lock(pipeline_mapping_lock_);
      if (auto it = pipeline_mapping_.find(pipeline); it != pipeline_mapping_.end()) {
        it->second.process = ValdrinPluginCaller{pid, startTime};
      }
    }
    pipeline_launched_.notify_all();
  });
  {
    // The mapping goes before the handler. A registration that stores its handler after the
    // handler erase below then finds no entry in its second check and removes it; in the reverse
    // order that check could still pass and leave a stale handler.
    std::lock_guard lock(pipeline_mapping_lock_);
    pipeline_mapping_.erase(pipeline);
  }
  // Wakes registrations still waiting for a plugin that ended without a recorded launch; they find
  // no entry and need not sit out the 10 seconds.
  pipeline_launched_.notify_all();
  {
    std::lock_guard lock(plugin_cancel_handlers_lock_);
    plugin_cancel_handlers_.erase(pipeline);
  }
  if (status.statusCode() == ValdrinPluginCompletionStatus::Code::BadPluginServiceSignature) {
    log.error(plugin.description() + " - " + pipeline.text() + " exited with .badPluginServiceSignature - exiting");
    exit_(0);
  }
  return status;
}

void ValdrinPluginDispatch::runAllScanners(VDPluginPriority priority, ScanReply reply) {
  runAllScanners(priority, VDPluginRunEvent::Periodic, std::move(reply));
}

void ValdrinPluginDispatch::runAllScanners(VDPluginPriority priority, VDPluginRunEvent event, ScanReply reply) {
  auto& log = ValdrinLogger();
  // Checked before queuing, since the values may be plain casts of numbers from a message. A
  // refusal answers with an empty dictionary, as a scan without scanners does.
  if (!isKnownPriority(priority) || !isKnownRunEvent(event)) {
    log.error("Refusing a scan request with priority " + std::to_string(static_cast<std::uint64_t>(priority)) +
              " and run event " + std::to_string(static_cast<std::uint64_t>(event)) +
              ": both must lie between 0 and 3");
    reply({});
    return;
  }
  log.notice("Queuing a scan - Priority: " + description(priority) + " Event: " + description(event));
  // The caller is blocked until the scan is over, which keeps the reference captures valid. reply
  // runs inside the block, so the next queued scan also waits for it to return.
  scan_queue_->sync([&] {
    const auto start = std::chrono::system_clock::now();
    const ScannerList scanners = storage_->getScanners(priority, event);
    struct Results {
      std::mutex lock;
      vorne::Dictionary byName;
    };
    auto results = std::make_shared<Results>();
    const std::size_t count = scanners.size();
    if (count == 0) {
      log.notice("No scanners to run...");
    } else {
      vorne::DispatchGroup group;
      for (std::size_t i = 0; i < count; ++i) {
        // Entered before the task is queued; entering inside the task would let wait see an empty
        // group and return too early.
        group.enter();
        const auto& scanner = scanners[i];
        const std::string position = std::to_string(i + 1) + "/" + std::to_string(count);
        log.trace("Scheduled scanner [" + position + " - " + scanner->name() + "]");
        plugin_queue_->async([this, scanner, position, results, group]() mutable {
          auto& log = ValdrinLogger();
          log.debug("Waiting for scanner [" + position + "] " + scanner->name() + "...");
          const auto status = runPlugin(*scanner, vorne::UUID::random());
          log.debug("Got reply " + localizedDescription(status) + " from scanner " + scanner->description());
          {
            std::lock_guard lock(results->lock);
            // Keyed by name: two scanners of the same name leave one entry, with the code of the
            // later one.
            results->byName[scanner->name()] = vorne::Value(static_cast<std::int64_t>(status.code()));
          }
          group.leave();
        });
      }
      log.info("Waiting for " + std::to_string(count) + " scanners to complete");
      group.wait();
    }
    const std::chrono::duration<double> elapsed = std::chrono::system_clock::now() - start;
    log.info(std::to_string(count) + " scanners completed in " + secondsText(elapsed.count()) + "s");
    vorne::Dictionary answer;
    {
      std::lock_guard lock(results->lock);
      answer = results->byName;
    }
    reply(std::move(answer));
  });
}

}  // namespace valdrin::service
