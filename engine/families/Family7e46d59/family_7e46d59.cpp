/*
 * Picks the jobs that carry three given keys, compares each text label with a prefix descrambled
 * on the spot, and submits a detection report for the first program argument of those that match.
 * This happens in the root run only, and nothing is handed back for removal.
 */
#include "engine/families/Family7e46d59/family_7e46d59.h"

#include <string>

#include "engine/core/reports/event_report.h"
#include "engine/core/reports/reporting_manager.h"
#include "engine/families/Family7e46d59/label_prefix_bytes.h"
#include "engine/utilities/descrambler/descramble.h"
#include "framework/runtime/utilities/base64.h"

namespace valdrin::engine {

Family7e46d59::Family7e46d59(bool isRoot) : JobQueryFamily(isRoot) { setFamilyName("VORNE.7e46d59"); }

vorne::Data Family7e46d59::labelPrefix() const {
  const auto scrambled = e46d59_bytes::labelPrefix();
  return {scrambled.begin(), scrambled.end()};
}

RemediationList Family7e46d59::primaryCheck() {
  if (!isRoot()) return {};
  for (const auto& job : jobsWith({}, {"Label", "KeepAlive", "ProgramArguments"})) {
    const auto label = job->value("Label");
    if (!label || !label->asString()) continue;
    const auto plain = descrambleBytes(labelPrefix());
    const std::string prefix(plain.begin(), plain.end());
    // Both sides are compared from the first byte, so a prefix further inside the label does not
    // match.
    if (!isValidUtf8(prefix) || !label->asString()->starts_with(prefix)) continue;
    const auto arguments = programArgumentsOf(*job);
    // front() needs at least one argument; a job without any has no program to report.
    if (!arguments || arguments->empty()) continue;
    ZNKReportingManager::shared().submitReport(ZNKEventReport::makeReport(
        arguments->front(), std::string(eventTypeDetection), std::string(eventStatusDetected), familyName()));
  }
  return {};
}

}  // namespace valdrin::engine
