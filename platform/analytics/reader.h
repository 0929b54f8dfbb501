#pragma once
// Reading the analytics sink back: for `vorne-log analytics` and for tests.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "platform/json/json.h"
#include "platform/log/location.h"

namespace vorne::analytics {

struct ReadResult {
  std::vector<vorne::json::Json> events;  // each line's object; for the sink, by time
  std::size_t malformedLines = 0;          // lines that are no JSON object
};

// The events at `path`, only those named `name` when one is given. For
// kAnalyticsPath that is analytics.log merged with every users' file the
// reader may list and read (regular, one name, owned by the uid it is named
// after), ordered by time; a user's event gets that uid as its "uid", whatever
// the line says, so a user cannot pass events off as root's. Any other path is
// that one file. Throws vorne::log::ReadError when the file (analytics.log for
// the sink) cannot be read.
ReadResult readEvents(const std::string& path, const std::optional<std::string>& name = std::nullopt);

namespace internal {
// The sink's files inside `location`, as readEvents reads them for kAnalyticsPath.
ReadResult readLocation(const vorne::log::internal::LogLocation& location, const std::optional<std::string>& name);
}  // namespace internal

}  // namespace vorne::analytics
