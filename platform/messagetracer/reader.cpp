#include "platform/messagetracer/reader.h"

#include <algorithm>

#include "platform/log/line_files.h"
#include "platform/messagetracer/files.h"
#include "platform/messagetracer/tracer.h"

namespace vorne::messagetracer {

namespace {

vorne::log::internal::TakeLine taker(const std::optional<std::string>& domain, ReadResult& result) {
  return [&domain, &result](std::string_view line, std::optional<uid_t> owner) {
    if (line.empty()) return;
    auto record = decodeRecord(line);
    if (!record) {
      ++result.malformedLines;
      return;
    }
    if (domain && record->domain != *domain) return;
    // A user's file can hold any line its owner wrote: the owner is who wrote it.
    if (owner) record->uid = *owner;
    result.records.push_back(std::move(*record));
  };
}

}  // namespace

ReadResult internal::readLocation(const vorne::log::internal::LogLocation& location,
                                  const std::optional<std::string>& domain) {
  ReadResult result;
  vorne::log::internal::forEachLineIn(location, tracerFiles(), taker(domain, result));
  // Stable: records of one time keep their order, root's first, then users by
  // uid. Times are fixed-width UTC text, so text order is time order.
  std::stable_sort(result.records.begin(), result.records.end(),
                   [](const Record& a, const Record& b) { return a.time < b.time; });
  return result;
}

ReadResult readRecords(const std::string& path, const std::optional<std::string>& domain) {
  if (path == kTracerPath) {
    const std::string tracer = kTracerPath;
    return internal::readLocation({tracer.substr(0, tracer.rfind('/'))}, domain);
  }
  ReadResult result;
  vorne::log::internal::forEachLineOfFile(path, taker(domain, result));
  return result;
}

}  // namespace vorne::messagetracer
