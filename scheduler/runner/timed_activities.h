#pragma once
// The scheduler's timed activities: three scans of descending priority under
// the agent's or the daemon's identifiers (by user id), and an old activity
// kept registered under its earlier identifier that scans nothing. Their
// timing comes from the job description (platform/activity).

#include <sys/types.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/run_enumerations.h"
#include "platform/activity/background_activity.h"
#include "scheduler/client/scan_requester.h"
#include "service/logger/logger.h"

namespace valdrin::scheduler {

inline constexpr const char* kOldActivityIdentifier = "com.orvel.ValdrinFramework.PluginService.scan";

struct TimedActivity {
  std::string identifier;
  // None for the old activity, which scans nothing.
  std::optional<VDPluginPriority> priority;
  std::string message;
};

// Fast scan, scan, slow scan, then the old activity; user id 0 is the daemon.
std::vector<TimedActivity> timedActivities(uid_t uid);

struct ActivityEnvironment {
  vorne::activity::CriteriaSource criteria = vorne::activity::jobDescriptionCriteria();
  // The real user id, read anew for every check-in line.
  std::function<uid_t()> userId;
};

// Registers the four activities (preregistered, check-in handler, work) and
// returns them; they run until released.
std::vector<std::unique_ptr<vorne::activity::BackgroundActivityScheduler>> registerTimedActivities(
    std::shared_ptr<service::VDLogger> logger, std::shared_ptr<ScanRequester> scans, ActivityEnvironment environment);

}  // namespace valdrin::scheduler
