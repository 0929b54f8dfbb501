#pragma once
// Reading the message tracer's records back: for `vorne-log tracer` and for tests.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "platform/log/location.h"
#include "platform/messagetracer/record.h"

namespace vorne::messagetracer {

struct ReadResult {
  std::vector<Record> records;    // in file order; for the tracer log, by time
  std::size_t malformedLines = 0;  // lines that are no record
};

// The records at `path`, only those of `domain` when one is given. For
// kTracerPath that is root's file merged with every users' file the reader may
// list and read, ordered by time; a user's record gets that file owner's uid,
// whatever the line says. Any other path is that one file. Throws
// vorne::log::ReadError when the file (root's, for the tracer log) cannot be read.
ReadResult readRecords(const std::string& path, const std::optional<std::string>& domain = std::nullopt);

namespace internal {
// The tracer's files inside `location`, as readRecords reads them for kTracerPath.
ReadResult readLocation(const vorne::log::internal::LogLocation& location, const std::optional<std::string>& domain);
}  // namespace internal

}  // namespace vorne::messagetracer
