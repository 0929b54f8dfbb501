#include "scheduler/client/scan_requester.h"

namespace valdrin::scheduler {

void ScanRequester::doScanAndRetryOnce(VDPluginPriority priority) {
  if (doScan(VDPluginRunEvent::Periodic, priority, false).succeeded()) return;
  // A service that cannot serve the current form may still know the older one.
  doScan(VDPluginRunEvent::Periodic, priority, true);
}

}  // namespace valdrin::scheduler
