/*
 * Turns a tracer log into JSON lines: the options settle the file and domain, then all records are
 * read before the first is printed, so a read error leaves `out` empty.
 */
#include "tools/vorne-log/tracer_command.h"

#include "platform/json/json.h"
#include "platform/log/reader.h"
#include "platform/messagetracer/reader.h"
#include "tools/vorne-log/show.h"
#include "tools/vorne-log/sink_options.h"

namespace vorne::log::tool {

int runTracer(const std::vector<std::string>& arguments, const std::string& path, std::ostream& out,
              std::ostream& err) {
  SinkOptions options{path, std::nullopt};
  if (const auto status = parseSinkOptions(arguments, "--domain", options, err)) return *status;
  vorne::messagetracer::ReadResult result;
  try {
    result = vorne::messagetracer::readRecords(options.file, options.filter);
  } catch (const ReadError& error) {
    err << "vorne-log: " << error.what() << "\n";
    return kExitUnreadable;
  }
  for (const auto& record : result.records) out << vorne::json::write(vorne::messagetracer::recordJson(record)) << '\n';
  // Malformed lines only earn a warning: the good records are already printed and the status stays
  // kExitSuccess.
  if (result.malformedLines > 0) {
    err << "vorne-log: skipped " << result.malformedLines << " line(s) that are not records\n";
  }
  return kExitSuccess;
}

}  // namespace vorne::log::tool
