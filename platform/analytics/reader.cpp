/*
 * Reads recorded events back as JSON objects. The sink's own path stands for its whole folder,
 * whose files are merged and sorted by time; another path is read as a single file in its own
 * order. Both ways hand each line to the same callback, which filters it and adds to the result.
 */
#include "platform/analytics/reader.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "platform/analytics/analytics.h"
#include "platform/analytics/sink.h"
#include "platform/log/line_files.h"

namespace vorne::analytics {

namespace {

using vorne::json::Json;

// The callback refers to name and result without copying them, so it must not outlive the reading
// call it is passed to.
vorne::log::internal::TakeLine taker(const std::optional<std::string>& name, ReadResult& result) {
  return [&name, &result](std::string_view line, std::optional<uid_t> owner) {
    if (line.empty()) return;
    Json event = Json::parse(line, nullptr, false);
    // Checked before the name filter, so malformed lines are counted whichever name is wanted. The
    // sort later relies on "time" being text.
    if (event.is_discarded() || !event.is_object() || !event.contains("name") || !event["name"].is_string() ||
        !event.contains("time") || !event["time"].is_string()) {
      ++result.malformedLines;
      return;
    }
    if (name && event["name"].get<std::string>() != *name) return;
    // An owner given by the line reader replaces the uid written in the line.
    if (owner) event["uid"] = static_cast<std::uint64_t>(*owner);
    result.events.push_back(std::move(event));
  };
}

}  // namespace

ReadResult internal::readLocation(const vorne::log::internal::LogLocation& location,
                                  const std::optional<std::string>& name) {
  ReadResult result;
  vorne::log::internal::forEachLineIn(location, {kAnalyticsFileName, kUserAnalyticsSuffix}, taker(name, result));
  // Stable: events of one time keep their order, root's first, then users by
  // uid. Times are fixed-width UTC text, so text order is time order.
  std::stable_sort(result.events.begin(), result.events.end(), [](const Json& a, const Json& b) {
    return a["time"].get<std::string>() < b["time"].get<std::string>();
  });
  return result;
}

ReadResult readEvents(const std::string& path, const std::optional<std::string>& name) {
  if (path == kAnalyticsPath) {
    const std::string sink = kAnalyticsPath;
    return internal::readLocation({sink.substr(0, sink.rfind('/'))}, name);
  }
  ReadResult result;
  vorne::log::internal::forEachLineOfFile(path, taker(name, result));
  return result;
}

}  // namespace vorne::analytics
