#pragma once
// Inside the library: the sink's files, in the unified log's folder and under
// its rules (platform/log/location.h), so tests can point them at a
// temporary folder.
//
//   analytics.log                 root writers (root, 0640)
//   users/<uid>.analytics.log     a writer whose effective uid is <uid> (that uid, 0600)

#include <sys/types.h>

#include <string_view>

#include "platform/log/location.h"
#include "platform/values/value.h"

namespace vorne::analytics::internal {

inline constexpr const char* kAnalyticsFileName = "analytics.log";

// Records one event as a writer with the process's effective uid in `location`.
void appendEvent(const vorne::log::internal::LogLocation& location, std::string_view name,
                 const vorne::Dictionary& payload) noexcept;

}  // namespace vorne::analytics::internal
