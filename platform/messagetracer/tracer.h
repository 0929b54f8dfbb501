#pragma once
// The message tracer: a keyed log of structured records meant for machine
// collection. A record is a domain, a level and key/value texts; it is
// recorded in-process as one JSON line beside the unified log, with the same
// file rules (see README.md). There is no daemon. Only a Vorne machine has the
// tracer log: elsewhere records are dropped.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorne::messagetracer {

// Where processes running as root append their records.
inline constexpr const char* kTracerPath = "/var/log/vorne/messagetracer.log";
// Anyone else appends to "/var/log/vorne/users/<uid>" followed by this.
inline constexpr const char* kUserTracerSuffix = ".messagetracer.log";

// Records one record. `keysAndValues` alternates key, value, key, value; a
// last key without a value is left out. Texts are data: nothing reads them as
// a format. Never throws, and a lost record never reaches the caller.
void logKeyed(std::string_view domain, int level, const std::vector<std::string>& keysAndValues) noexcept;

// For tests: every record of this process goes to the file at `path` (its
// folder must exist) whatever the writer's uid; nullopt goes back to the tracer log.
void setDestinationForTesting(std::optional<std::string> path);

}  // namespace vorne::messagetracer
