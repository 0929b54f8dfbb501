#pragma once
// What the scheduler's modes need of the dispatch service: one scan request,
// and one with a retry through the older request form for the timed scans.

#include "common/run_enumerations.h"
#include "scheduler/client/valdrin_error.h"

namespace valdrin::scheduler {

class ScanRequester {
 public:
  virtual ~ScanRequester() = default;

  // Runs every scanner of the priority (and, in the current request form, of
  // the run event) and blocks until the service has answered or the request
  // has failed; there is no time limit. The older form carries no run event:
  // the service runs it as a Periodic request.
  virtual ScanResult doScan(VDPluginRunEvent event, VDPluginPriority priority = VDPluginPriority::All,
                            bool needsCompatInterface = false) = 0;

  // A Periodic scan of the priority; when it fails, one more in the older
  // request form, whose result is not looked at.
  void doScanAndRetryOnce(VDPluginPriority priority);
};

}  // namespace valdrin::scheduler
