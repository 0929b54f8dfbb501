#pragma once
// The messaging service's own lines in the unified log.

#include <string_view>

#include "platform/log/log.h"

namespace vorne::qrel {

void logMessage(log::Type type, std::string_view message);

}  // namespace vorne::qrel
