#include "tools/vorne-log/tracer_command.h"

#include <optional>

#include "platform/json/json.h"
#include "platform/log/reader.h"
#include "platform/messagetracer/reader.h"
#include "tools/vorne-log/show.h"

namespace vorne::log::tool {

int runTracer(const std::vector<std::string>& arguments, const std::string& path, std::ostream& out,
              std::ostream& err) {
  std::string file = path;
  std::optional<std::string> domain;
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    const std::string& option = arguments[i];
    if (option != "--file" && option != "--domain") return usageError(err, "unknown option '" + option + "'");
    if (i + 1 >= arguments.size()) return usageError(err, option + " needs a " + (option == "--file" ? "path" : "name"));
    (option == "--file" ? file : domain.emplace()) = arguments[++i];
  }
  vorne::messagetracer::ReadResult result;
  try {
    result = vorne::messagetracer::readRecords(file, domain);
  } catch (const ReadError& error) {
    err << "vorne-log: " << error.what() << "\n";
    return kExitUnreadable;
  }
  for (const auto& record : result.records) out << vorne::json::write(vorne::messagetracer::recordJson(record)) << '\n';
  if (result.malformedLines > 0) {
    err << "vorne-log: skipped " << result.malformedLines << " line(s) that are not records\n";
  }
  return kExitSuccess;
}

}  // namespace vorne::log::tool
