#pragma once
// Inside the library: the tracer's files, in the unified log's folder and under
// its rules (platform/log/line_files.h).
//
//   messagetracer.log                 root writers (root, 0640)
//   users/<uid>.messagetracer.log     a writer whose effective uid is <uid> (that uid, 0600)

#include <string_view>
#include <vector>
#include <string>

#include "platform/log/line_files.h"

namespace vorne::messagetracer::internal {

inline constexpr const char* kTracerFileName = "messagetracer.log";

vorne::log::internal::LineFiles tracerFiles();

// Records one record as a writer with the process's effective uid in `location`.
void appendRecord(const vorne::log::internal::LogLocation& location, std::string_view domain, int level,
                  const std::vector<std::string>& keysAndValues) noexcept;

}  // namespace vorne::messagetracer::internal
