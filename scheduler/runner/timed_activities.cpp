/*
 * Builds the table of four activities for a user id and registers one background scheduler for
 * each. Every run logs its line, asks the shared requester for a scan unless the entry has no
 * priority, and reports Finished. The caller owns the schedulers, while their closures hold shared
 * pointers to the logger and requester and so keep both alive.
 */
#include "scheduler/runner/timed_activities.h"

namespace valdrin::scheduler {

using vorne::activity::ActivityCompletion;
using vorne::activity::ActivityResult;
using vorne::activity::BackgroundActivityScheduler;

std::vector<TimedActivity> timedActivities(uid_t uid) {
  const std::string role = uid == 0 ? "daemon" : "agent";
  // User id 501 gives com.orvel.Valdrin.PluginService.agent.fast.scan for the first entry; 0 gives
  // the same with daemon.
  const std::string prefix = "com.orvel.Valdrin.PluginService." + role;
  return {
      {prefix + ".fast.scan", VDPluginPriority::High, "Timed scan starting with high priority"},
      {prefix + ".scan", VDPluginPriority::Standard, "Timed scan starting with standard priority"},
      {prefix + ".slow.scan", VDPluginPriority::Low, "Timed scan starting with low priority"},
      {kOldActivityIdentifier, std::nullopt, "Timed scan starting for old activity - doing nothing"},
  };
}

std::vector<std::unique_ptr<BackgroundActivityScheduler>> registerTimedActivities(
    std::shared_ptr<service::VDLogger> logger, std::shared_ptr<ScanRequester> scans, ActivityEnvironment environment) {
  std::vector<std::unique_ptr<BackgroundActivityScheduler>> registered;
  // Must hold a callable, since it is called at once to choose the role; an empty std::function
  // would throw std::bad_function_call.
  auto userId = environment.userId;
  for (const auto& activity : timedActivities(userId())) {
    auto scheduler = std::make_unique<BackgroundActivityScheduler>(activity.identifier, environment.criteria);
    scheduler->setPreregistered(true);
    const std::string checkInPrefix = activity.priority ? "Running as " : "Old activity running as ";
    scheduler->setCheckInHandler([logger, userId, checkInPrefix] {
      logger->notice(checkInPrefix + std::to_string(userId()) + " - checking in with Servio");
    });
    scheduler->schedule([logger, scans, activity](ActivityCompletion completion) {
      logger->notice(activity.message);
      if (activity.priority) scans->doScanAndRetryOnce(*activity.priority);
      // A failed scan is not deferred: the next one comes at the next interval.
      completion(ActivityResult::Finished);
    });
    registered.push_back(std::move(scheduler));
  }
  return registered;
}

}  // namespace valdrin::scheduler
