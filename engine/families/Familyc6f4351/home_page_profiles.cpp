/*
 * Reads the running version, tests a text for markers and submits detection reports, answering
 * with no value, false or no report where its input does not qualify.
 */
#include "engine/families/Familyc6f4351/home_page_profiles.h"

#include <sys/stat.h>

#include "engine/core/reports/event_report.h"
#include "engine/core/reports/reporting_manager.h"

namespace valdrin::engine::home_page_profiles {

std::optional<vorne::OSVersion> runningVersion() {
  try {
    return vorne::currentOSVersion();
  } catch (const std::exception&) {
    // The exception becomes an empty optional, which leaves the choice of a fallback version to
    // the caller.
    return std::nullopt;
  }
}

bool containsAllMarkers(std::string_view text, std::span<const std::string_view> markers) {
  for (const std::string_view marker : markers)
    if (text.find(marker) == std::string_view::npos) return false;
  // An empty marker list also ends here and gives true.
  return true;
}

void reportDetection(const std::string& path, const std::string& family) {
  struct stat status {};
  // The file mode is read only after lstat has succeeded and filled it in.
  if (path.empty() || ::lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return;
  ZNKReportingManager::shared().submitReport(
      ZNKEventReport::makeReport(path, std::string(eventTypeDetection), std::string(eventStatusDetected), family));
}

}  // namespace valdrin::engine::home_page_profiles
