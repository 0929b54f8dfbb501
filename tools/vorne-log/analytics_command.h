#pragma once
// `vorne-log analytics`: the analytics sink's events as JSON lines, for jq.

#include <ostream>
#include <string>
#include <vector>

namespace vorne::log::tool {

// Runs `analytics [--file PATH] [--name NAME]` (arguments without the program
// name) against the sink at `path`, or the file `--file` names: each event goes
// to `out` as one compact JSON line, oldest first; errors go to `err`.
int runAnalytics(const std::vector<std::string>& arguments, const std::string& path, std::ostream& out,
                 std::ostream& err);

}  // namespace vorne::log::tool
