#pragma once
// The short runs of the scheduler: one scan for the startup, login or
// installer event, or one scan asked for by an argument. Their exit status is
// always 0, whatever the scan's outcome.

#include <memory>

#include "scheduler/client/scan_requester.h"
#include "scheduler/runner/launch_mode.h"
#include "service/logger/logger.h"

namespace valdrin::scheduler {

// Runs an Event, Argument or Nothing mode and returns the exit status.
int runOneShotMode(const LaunchMode& mode, service::VDLogger& logger, ScanRequester& scans);

}  // namespace valdrin::scheduler
