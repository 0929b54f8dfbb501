#pragma once
// The options the commands that print a sink's JSON lines share:
// `[--file PATH] [--<filter> VALUE]`.

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace vorne::log::tool {

struct SinkOptions {
  std::string file;                   // the sink's path unless --file names another
  std::optional<std::string> filter;  // the value of the filter option
};

// Reads the options after the command word. Nothing on success; otherwise the
// usage error has been printed to `err` and this is the exit status.
std::optional<int> parseSinkOptions(const std::vector<std::string>& arguments, const std::string& filterOption,
                                    SinkOptions& options, std::ostream& err);

}  // namespace vorne::log::tool
