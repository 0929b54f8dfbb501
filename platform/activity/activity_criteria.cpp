/*
 * Turns a job description into the intervals and delays of its activities. The path can come from
 * the environment; the file is read whole under a size limit and parsed, and each entry is then
 * checked by itself, so a bad one adds a line to the problems without costing the others their
 * timing. Failing to read the file throws, while a dictionary of the wrong shape is only reported.
 */
#include "platform/activity/activity_criteria.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "platform/values/plist_io.h"

namespace vorne::activity {
namespace {

// Job descriptions are small; anything larger is not one.
constexpr std::uintmax_t kMaximumJobDescriptionSize = 1 << 20;

// A missing key and a value that is no integer both give nullopt; a caller that must tell them
// apart checks for the key first.
std::optional<std::int64_t> secondsIn(const Dictionary& entry, const char* key) {
  auto found = entry.find(key);
  if (found == entry.end()) return std::nullopt;
  return found->second.asInt64();
}

}  // namespace

CriteriaTable criteriaFromJobDescription(const Value& jobDescription) {
  CriteriaTable table;
  const Dictionary* top = jobDescription.asDictionary();
  if (top == nullptr) {
    table.problems.push_back("the job description is not a dictionary");
    return table;
  }
  auto activities = top->find(kActivitiesKey);
  if (activities == top->end()) return table;
  const Dictionary* entries = activities->second.asDictionary();
  if (entries == nullptr) {
    table.problems.push_back(std::string(kActivitiesKey) + " is not a dictionary");
    return table;
  }
  for (const auto& [identifier, value] : *entries) {
    const Dictionary* entry = value.asDictionary();
    if (entry == nullptr) {
      table.problems.push_back(identifier + ": not a dictionary");
      continue;
    }
    auto interval = secondsIn(*entry, kIntervalKey);
    if (!interval || *interval < 1 || *interval > kMaximumSeconds) {
      table.problems.push_back(identifier + ": " + kIntervalKey + " must be an integer from 1 to " +
                               std::to_string(kMaximumSeconds));
      continue;
    }
    // Without a Delay the first run waits one interval: Interval 3600 alone gives a delay of 3600,
    // while an explicit Delay of 0 gives 0.
    std::int64_t delay = *interval;
    if (entry->count(kDelayKey) != 0) {
      auto given = secondsIn(*entry, kDelayKey);
      if (!given || *given < 0 || *given > kMaximumSeconds) {
        table.problems.push_back(identifier + ": " + kDelayKey + " must be an integer from 0 to " +
                                 std::to_string(kMaximumSeconds));
        continue;
      }
      delay = *given;
    }
    table.activities[identifier] = {std::chrono::seconds(*interval), std::chrono::seconds(delay)};
  }
  return table;
}

CriteriaTable readJobDescriptionCriteria(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw std::runtime_error("cannot open " + path.string());
  std::string bytes;
  bytes.reserve(4096);
  char buffer[4096];
  // The last short read sets the fail state yet still delivers bytes, hence the gcount test: a
  // file of 5000 bytes arrives as 4096, then 904, then 0 ends the loop.
  while (file.read(buffer, sizeof buffer) || file.gcount() > 0) {
    bytes.append(buffer, static_cast<std::size_t>(file.gcount()));
    if (bytes.size() > kMaximumJobDescriptionSize) throw std::runtime_error(path.string() + " is too large");
  }
  // End of file and a read error both end the loop; only the error sets bad.
  if (file.bad()) throw std::runtime_error("cannot read " + path.string());
  return criteriaFromJobDescription(readPropertyList(bytes));
}

std::optional<std::filesystem::path> jobDescriptionFromEnvironment() {
  const char* value = std::getenv(kJobDescriptionVariable);
  if (value == nullptr) return std::nullopt;
  std::filesystem::path path(value);
  if (!path.is_absolute()) return std::nullopt;
  return path;
}

}  // namespace vorne::activity
