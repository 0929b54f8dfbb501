// Valdrin, the scheduler: started by the service manager as a per-user agent
// or as the machine's daemon to own the timed scan activities, or for one
// scan at startup, login or install time. Its exit status is 0 on every path.

#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/activity/background_activity.h"
#include "platform/codesign/integrity.h"
#include "platform/concurrency/run_loop.h"
#include "platform/concurrency/signal_source.h"
#include "scheduler/client/scan_client.h"
#include "scheduler/runner/launch_mode.h"
#include "scheduler/runner/one_shot_modes.h"
#include "scheduler/runner/timed_activities.h"
#include "service/logger/logger.h"

namespace {

using namespace valdrin::scheduler;

bool isInternalBuild() { return vorne::integrityCheckAllowance(vorne::kIntegrityAllowInternalPolicies) == 0; }

int runScheduler(const std::shared_ptr<valdrin::service::VDLogger>& logger, const std::shared_ptr<ScanClient>& scans) {
  auto activities =
      registerTimedActivities(logger, scans, {vorne::activity::jobDescriptionCriteria(), [] { return ::getuid(); }});
  logger->notice("Waiting for Servio to call us, running as " + std::to_string(::getuid()));
  vorne::RunLoop::main().run();
  activities.clear();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  auto logger = std::make_shared<valdrin::service::VDLogger>("Runner");

  // Kept for the life of the process (never destroyed, so it also covers the
  // exit path; held by a static so the leak checker sees it reachable). The
  // handler ends the process at once: a scan in flight is abandoned, and no
  // destructor runs while other threads still work.
  static vorne::SignalSource* const termHandler = new vorne::SignalSource(SIGTERM, nullptr, [logger] {
    logger->critical("Received SIGTERM, exiting now");
    ::_exit(0);
  });
  termHandler->resume();

  std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  LaunchMode mode = selectLaunchMode([](const char* name) { return std::getenv(name) != nullptr; }, arguments,
                                     isInternalBuild);

  auto scans = std::make_shared<ScanClient>(logger);
  if (mode.kind == LaunchMode::Kind::Scheduler) return runScheduler(logger, scans);
  return runOneShotMode(mode, *logger, *scans);
}
