#include "tools/vorne-log/show.h"

#include "platform/log/reader.h"

namespace vorne::log::tool {

namespace {

constexpr const char* kUsage = "usage: vorne-log show [--subsystem NAME] [--category NAME] [--private]\n";

int usageError(std::ostream& err, const std::string& problem) {
  err << "vorne-log: " << problem << "\n" << kUsage;
  return kExitUsage;
}

}  // namespace

int run(const std::vector<std::string>& arguments, const std::string& path, std::ostream& out, std::ostream& err) {
  if (arguments.empty()) return usageError(err, "missing command");
  if (arguments[0] != "show") return usageError(err, "unknown command '" + arguments[0] + "'");
  ReadOptions options;
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    const std::string& option = arguments[i];
    if (option == "--private") {
      options.includePrivate = true;
    } else if (option == "--subsystem" || option == "--category") {
      if (i + 1 >= arguments.size()) return usageError(err, option + " needs a name");
      (option == "--subsystem" ? options.subsystem : options.category) = arguments[++i];
    } else {
      return usageError(err, "unknown option '" + option + "'");
    }
  }
  ReadResult result;
  try {
    result = readEntries(path, options);
  } catch (const ReadError& error) {
    err << "vorne-log: " << error.what() << "\n";
    return kExitUnreadable;
  }
  for (const auto& entry : result.entries) out << formatEntry(entry) << '\n';
  if (result.malformedLines > 0) {
    err << "vorne-log: skipped " << result.malformedLines << " line(s) that are not log entries\n";
  }
  return kExitSuccess;
}

}  // namespace vorne::log::tool
