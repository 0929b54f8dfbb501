#include "scheduler/runner/one_shot_modes.h"

namespace valdrin::scheduler {

int runOneShotMode(const LaunchMode& mode, service::VDLogger& logger, ScanRequester& scans) {
  switch (mode.kind) {
    case LaunchMode::Kind::Event: {
      logger.notice(mode.message);
      ScanResult result = scans.doScan(mode.event);
      if (mode.event == VDPluginRunEvent::Install && !result.succeeded()) {
        // The installer's scan falls back to the older request form, which a
        // service of an earlier release still serves.
        scans.doScan(VDPluginRunEvent::Install, VDPluginPriority::Low, true);
      }
      return 0;
    }
    case LaunchMode::Kind::Argument: {
      ScanResult result = scans.doScan(mode.event, mode.priority);
      logger.notice(mode.message + result.text());
      return 0;
    }
    case LaunchMode::Kind::Scheduler:
    case LaunchMode::Kind::Nothing:
      return 0;
  }
  return 0;
}

}  // namespace valdrin::scheduler
