/*
 * Turns the environment, the arguments and the build kind into one LaunchMode through a chain of
 * early returns. The environment is tested first, so a present variable hides the arguments, and
 * isInternalBuild is called just after all four variables prove absent. The caller then acts on
 * the returned kind, event, priority and message.
 */
#include "scheduler/runner/launch_mode.h"

namespace valdrin::scheduler {

LaunchMode selectLaunchMode(const std::function<bool(const char*)>& isSet, const std::vector<std::string>& arguments,
                            const std::function<bool()>& isInternalBuild) {
  using Kind = LaunchMode::Kind;
  if (isSet(kCheckInVariable)) return {Kind::Scheduler, VDPluginRunEvent::Periodic, VDPluginPriority::All, ""};
  if (isSet(kStartUpVariable)) {
    return {Kind::Event, VDPluginRunEvent::Startup, VDPluginPriority::All, "Launching startup scan"};
  }
  if (isSet(kLoginVariable)) return {Kind::Event, VDPluginRunEvent::Login, VDPluginPriority::All, "Launching login scan"};
  if (isSet(kInstallerVariable)) {
    return {Kind::Event, VDPluginRunEvent::Install, VDPluginPriority::All, "Launching install time scan"};
  }

  const bool internal = isInternalBuild();
  if (arguments.empty()) return {Kind::Argument, VDPluginRunEvent::Periodic, VDPluginPriority::All, "All scan result: "};
  // The match is exact and case-sensitive: hh or H, like h on a build that is not internal, falls
  // through to Nothing instead of the full scan.
  if (internal) {
    const std::string& first = arguments.front();
    if (first == "h") return {Kind::Argument, VDPluginRunEvent::Periodic, VDPluginPriority::High, "High priority scan result: "};
    if (first == "s") {
      return {Kind::Argument, VDPluginRunEvent::Periodic, VDPluginPriority::Standard, "Standard priority scan result: "};
    }
    if (first == "l") return {Kind::Argument, VDPluginRunEvent::Periodic, VDPluginPriority::Low, "Low priority scan result: "};
  }
  return {Kind::Nothing, VDPluginRunEvent::Periodic, VDPluginPriority::All, ""};
}

}  // namespace valdrin::scheduler
