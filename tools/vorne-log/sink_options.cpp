/*
 * Walks the arguments as pairs of option and value, filling `options` as it goes, so a repeated
 * option keeps its last value.
 */
#include "tools/vorne-log/sink_options.h"

#include "tools/vorne-log/show.h"

namespace vorne::log::tool {

std::optional<int> parseSinkOptions(const std::vector<std::string>& arguments, const std::string& filterOption,
                                    SinkOptions& options, std::ostream& err) {
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    const std::string& option = arguments[i];
    if (option != "--file" && option != filterOption) return usageError(err, "unknown option '" + option + "'");
    // For {"tracer", "--domain"}, i + 1 is 2, the size, so this returns before the value is read.
    if (i + 1 >= arguments.size()) return usageError(err, option + " needs a " + (option == "--file" ? "path" : "name"));
    (option == "--file" ? options.file : options.filter.emplace()) = arguments[++i];
  }
  return std::nullopt;
}

}  // namespace vorne::log::tool
