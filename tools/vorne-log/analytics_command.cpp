/*
 * Prints analytics events as JSON lines, starting from the default path and letting the parsed
 * options replace it or set a name filter.
 */
#include "tools/vorne-log/analytics_command.h"

#include "platform/analytics/reader.h"
#include "platform/json/json.h"
#include "platform/log/reader.h"
#include "tools/vorne-log/show.h"
#include "tools/vorne-log/sink_options.h"

namespace vorne::log::tool {

int runAnalytics(const std::vector<std::string>& arguments, const std::string& path, std::ostream& out,
                 std::ostream& err) {
  SinkOptions options{path, std::nullopt};
  // A status here ends the command early, before anything is read.
  if (const auto status = parseSinkOptions(arguments, "--name", options, err)) return *status;
  vorne::analytics::ReadResult result;
  try {
    result = vorne::analytics::readEvents(options.file, options.filter);
  } catch (const ReadError& error) {
    err << "vorne-log: " << error.what() << "\n";
    return kExitUnreadable;
  }
  for (const auto& event : result.events) out << vorne::json::write(event) << '\n';
  // Skipped lines are only reported on the error stream; the exit status stays a success.
  if (result.malformedLines > 0) {
    err << "vorne-log: skipped " << result.malformedLines << " line(s) that are not events\n";
  }
  return kExitSuccess;
}

}  // namespace vorne::log::tool
