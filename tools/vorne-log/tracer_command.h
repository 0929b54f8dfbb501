#pragma once
// `vorne-log tracer`: the message tracer's records as JSON lines, for jq.

#include <ostream>
#include <string>
#include <vector>

namespace vorne::log::tool {

// Runs `tracer [--file PATH] [--domain NAME]` (arguments without the program
// name) against the tracer log at `path`, or the file `--file` names: each
// record goes to `out` as one compact JSON line, oldest first; errors go to `err`.
int runTracer(const std::vector<std::string>& arguments, const std::string& path, std::ostream& out,
              std::ostream& err);

}  // namespace vorne::log::tool
