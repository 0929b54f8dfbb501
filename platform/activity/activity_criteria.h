#pragma once
// The timing of preregistered background activities. A program does not set
// when its activities run: the service manager's job description of the
// program does, under the key "BackgroundActivities":
//
//   <key>BackgroundActivities</key>
//   <dict>
//     <key>com.example.activity</key>      <!-- the activity's identifier -->
//     <dict>
//       <key>Interval</key> <integer>3600</integer>  <!-- seconds, 1 to kMaximumSeconds -->
//       <key>Delay</key>    <integer>300</integer>   <!-- optional, 0 to kMaximumSeconds -->
//     </dict>
//   </dict>
//
// "Interval" is the time from the completion of one run to the start of the
// next; "Delay" the time from check-in to the first run (one interval when
// missing). An entry that is not a dictionary of such integers is left out.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/values/value.h"

namespace vorne::activity {

inline constexpr const char* kActivitiesKey = "BackgroundActivities";
inline constexpr const char* kIntervalKey = "Interval";
inline constexpr const char* kDelayKey = "Delay";
// The longest interval or delay, ten years: far beyond any sensible timing,
// and far below what the clock can add without overflowing (a larger value
// would wrap around to a time in the past and run the activity at once,
// again and again).
inline constexpr std::int64_t kMaximumSeconds = 10LL * 365 * 24 * 60 * 60;

// The service manager names the job description of the job it started in this
// variable (an absolute path).
inline constexpr const char* kJobDescriptionVariable = "SERVIO_JOB_DESCRIPTION";

struct ActivityCriteria {
  std::chrono::seconds interval{0};
  std::chrono::seconds delay{0};
  friend bool operator==(const ActivityCriteria&, const ActivityCriteria&) = default;
};

struct CriteriaTable {
  std::map<std::string, ActivityCriteria> activities;
  // One line per entry that was left out, saying why.
  std::vector<std::string> problems;
};

// The criteria of a job description that has been read already.
CriteriaTable criteriaFromJobDescription(const Value& jobDescription);

// Reads the job description at `path` (XML or binary property list). Throws
// std::runtime_error when it cannot be read or is not a property list.
CriteriaTable readJobDescriptionCriteria(const std::filesystem::path& path);

// The path in kJobDescriptionVariable, when it is set to an absolute path.
std::optional<std::filesystem::path> jobDescriptionFromEnvironment();

}  // namespace vorne::activity
