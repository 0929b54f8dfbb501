/*
 * Takes the tool's arguments, picks the command and, for show, prints log entries as text or JSON.
 * The analytics and tracer commands are handed on with their own default paths, while show parses
 * its options here, reads all entries and only then writes. Results go to one stream and problems
 * to the other, so the output can be piped on even when some lines were skipped.
 */
#include "tools/vorne-log/show.h"

#include "platform/analytics/analytics.h"
#include "platform/log/entry.h"
#include "platform/log/reader.h"
#include "platform/messagetracer/tracer.h"
#include "tools/vorne-log/analytics_command.h"
#include "tools/vorne-log/tracer_command.h"

namespace vorne::log::tool {

namespace {

constexpr const char* kUsage = "usage: vorne-log show [--file PATH] [--subsystem NAME] [--category NAME] [--private] [--json]\n"
                               "       vorne-log analytics [--file PATH] [--name NAME]\n"
                               "       vorne-log tracer [--file PATH] [--domain NAME]\n"
                               "       vorne-log --help\n";

constexpr const char* kHelp =
    "Shows log entries, one readable line each, oldest first: by default the\n"
    "system log with every users' log the reader may read.\n"
    "\n"
    "Options of show:\n"
    "  --file PATH        read the log file at PATH (with its writers' segments)\n"
    "                     instead of the system log\n"
    "  --subsystem NAME   only entries of this subsystem\n"
    "  --category NAME    only entries of this category\n"
    "  --private          show private text instead of \"<private>\"\n"
    "  --json             one JSON object per entry, as the log stores it, plus\n"
    "                     \"writer_uid\" for an entry from a user's log (for jq)\n"
    "  --help, -h         show this help\n"
    "\n"
    "analytics prints the analytics events, one JSON line each, oldest first:\n"
    "by default the sink with every users' events the reader may read.\n"
    "\n"
    "Options of analytics:\n"
    "  --file PATH        read the events file at PATH instead of the sink\n"
    "  --name NAME        only events of this name\n"
    "\n"
    "tracer prints the message tracer's records, one JSON line each, oldest\n"
    "first: by default the tracer log with every users' records the reader may read.\n"
    "\n"
    "Options of tracer:\n"
    "  --file PATH        read the records file at PATH instead of the tracer log\n"
    "  --domain NAME      only records of this domain\n";

bool isHelp(const std::string& argument) { return argument == "--help" || argument == "-h"; }

// The stored line, with the uid of the user's file it came from: that is the
// reader's word, not the writer's, so a user cannot pass lines off as root's.
std::string jsonLine(const Entry& entry) {
  std::string line = encodeEntry(entry);
  // Adds the uid only when the entry carries one and the line ends in a closing brace, so that the
  // insertion lands inside the object.
  if (entry.writerUid && !line.empty() && line.back() == '}') {
    // Inserts just before the last brace: {"a":1} with uid 501 becomes {"a":1,"writer_uid":501}.
    // The leading comma relies on the object having at least one member.
    line.insert(line.size() - 1, ",\"writer_uid\":" + std::to_string(*entry.writerUid));
  }
  return line;
}

}  // namespace

// Puts the problem first and the short usage after it; the long help appears only on request.
int usageError(std::ostream& err, const std::string& problem) {
  err << "vorne-log: " << problem << "\n" << kUsage;
  return kExitUsage;
}

int run(const std::vector<std::string>& arguments, const std::string& path, std::ostream& out, std::ostream& err) {
  // This check must come first, as the lines below read the first argument.
  if (arguments.empty()) return usageError(err, "missing command");
  if (isHelp(arguments[0])) {
    out << kUsage << "\n" << kHelp;
    return kExitSuccess;
  }
  // The caller's path is not passed on here: it names the log that show reads.
  if (arguments[0] == "analytics") return runAnalytics(arguments, vorne::analytics::kAnalyticsPath, out, err);
  if (arguments[0] == "tracer") return runTracer(arguments, vorne::messagetracer::kTracerPath, out, err);
  if (arguments[0] != "show") return usageError(err, "unknown command '" + arguments[0] + "'");
  ReadOptions options;
  std::string file = path;
  bool json = false;
  // Starts at 1 because the first argument is the command itself.
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    const std::string& option = arguments[i];
    // Help ends the run at once, before any file is read, but an invalid option standing earlier
    // is reported instead.
    if (isHelp(option)) {
      out << kUsage << "\n" << kHelp;
      return kExitSuccess;
    } else if (option == "--private") {
      options.includePrivate = true;
    } else if (option == "--json") {
      json = true;
    } else if (option == "--subsystem" || option == "--category" || option == "--file") {
      // The bounds check protects the step to the next argument. A trailing "--file" gives "--file
      // needs a path", the other two ask for a name.
      if (i + 1 >= arguments.size()) return usageError(err, option + " needs a " + (option == "--file" ? "path" : "name"));
      // The value is taken as it stands, even if it starts with dashes, and a repeated option
      // overwrites the earlier value.
      const std::string& value = arguments[++i];
      if (option == "--file") {
        file = value;
      } else {
        (option == "--subsystem" ? options.subsystem : options.category) = value;
      }
    } else {
      return usageError(err, "unknown option '" + option + "'");
    }
  }
  ReadResult result;
  try {
    // Reading finishes before the first line is printed, so an unreadable file leaves the output
    // empty.
    result = readEntries(file, options);
  } catch (const ReadError& error) {
    err << "vorne-log: " << error.what() << "\n";
    return kExitUnreadable;
  }
  for (const auto& entry : result.entries) out << (json ? jsonLine(entry) : formatEntry(entry)) << '\n';
  // Lines that are not entries do not fail the command. Their number goes to the error stream,
  // which keeps the JSON output free of other text.
  if (result.malformedLines > 0) {
    err << "vorne-log: skipped " << result.malformedLines << " line(s) that are not log entries\n";
  }
  return kExitSuccess;
}

}  // namespace vorne::log::tool
