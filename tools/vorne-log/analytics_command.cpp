#include "tools/vorne-log/analytics_command.h"

#include <optional>

#include "platform/analytics/reader.h"
#include "platform/json/json.h"
#include "platform/log/reader.h"
#include "tools/vorne-log/show.h"

namespace vorne::log::tool {

int runAnalytics(const std::vector<std::string>& arguments, const std::string& path, std::ostream& out,
                 std::ostream& err) {
  std::string file = path;
  std::optional<std::string> name;
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    const std::string& option = arguments[i];
    if (option != "--file" && option != "--name") return usageError(err, "unknown option '" + option + "'");
    if (i + 1 >= arguments.size()) return usageError(err, option + " needs a " + (option == "--file" ? "path" : "name"));
    (option == "--file" ? file : name.emplace()) = arguments[++i];
  }
  vorne::analytics::ReadResult result;
  try {
    result = vorne::analytics::readEvents(file, name);
  } catch (const ReadError& error) {
    err << "vorne-log: " << error.what() << "\n";
    return kExitUnreadable;
  }
  for (const auto& event : result.events) out << vorne::json::write(event) << '\n';
  if (result.malformedLines > 0) {
    err << "vorne-log: skipped " << result.malformedLines << " line(s) that are not events\n";
  }
  return kExitSuccess;
}

}  // namespace vorne::log::tool
