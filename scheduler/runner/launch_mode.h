#pragma once
// How the scheduler was started, decided from its environment and arguments.
// The service manager's jobs set one of four variables; only their presence
// counts (an empty value too), and the first present one in the order
// CHECK_IN, START_UP, LOGIN, INSTALLER wins. With none of them the first
// argument may ask for one scan of a priority, on internal builds only.

#include <functional>
#include <string>
#include <vector>

#include "common/run_enumerations.h"

namespace valdrin::scheduler {

struct LaunchMode {
  enum class Kind {
    Scheduler,  // the timed activities, until the process is ended
    Event,      // one scan for an event, then exit
    Argument,   // one Periodic scan whose result is logged, then exit
    Nothing,    // an argument that asks for nothing: exit at once
  };
  Kind kind = Kind::Nothing;
  VDPluginRunEvent event = VDPluginRunEvent::Periodic;
  VDPluginPriority priority = VDPluginPriority::All;
  // Event modes: logged before the scan. Argument mode: logged before the result.
  std::string message;

  friend bool operator==(const LaunchMode&, const LaunchMode&) = default;
};

inline constexpr const char* kCheckInVariable = "CHECK_IN";
inline constexpr const char* kStartUpVariable = "START_UP";
inline constexpr const char* kLoginVariable = "LOGIN";
inline constexpr const char* kInstallerVariable = "INSTALLER";

// `isSet` answers whether an environment variable is present; `arguments` are
// those after the program path; `isInternalBuild` is asked at most once, and
// only when the arguments are looked at.
LaunchMode selectLaunchMode(const std::function<bool(const char*)>& isSet, const std::vector<std::string>& arguments,
                            const std::function<bool()>& isInternalBuild);

}  // namespace valdrin::scheduler
