#pragma once
// The scheduler's own names of completion statuses, used only in its log
// lines. They differ from the framework's: -1 is "Unknown Status".

#include <cstdint>
#include <optional>
#include <string>

namespace valdrin::scheduler {

// The name of one of the sixteen named codes; none for any other number.
std::optional<std::string> schedulerStatusName(std::int64_t code);

// The name, or the number in decimal for a code without a name.
std::string schedulerStatusText(std::int64_t code);

}  // namespace valdrin::scheduler
