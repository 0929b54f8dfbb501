/*
 * Checks the programs started by a user's agents for installer keys or browser scripting, then
 * reports and queues what matches. The agents come from a query given at construction, so tests
 * can supply their own. For each agent, secondaryCheck resolves the program, programData reads it
 * within the size limit, and matchesBrowserScript decides on the bytes. Paths gather during the
 * loop; reports and removals are handed over after it, so findings made before the loop ends early
 * are still delivered.
 */
#include "engine/families/Family35846e4/family_35846e4.h"

#include <sys/stat.h>

#include <algorithm>
#include <memory>

#include "engine/core/logging/engine_log.h"
#include "engine/core/reports/event_report.h"
#include "engine/core/reports/reporting_manager.h"
#include "engine/utilities/file_reading/regular_file.h"
#include "engine/utilities/filetypes/file_type.h"
#include "engine/utilities/matching/byte_patterns.h"
#include "engine/utilities/paths/file_listing.h"
#include "engine/utilities/paths/path_text.h"
#include "engine/utilities/plist/fs_utils_error.h"

namespace valdrin::engine {
namespace {

// The lists as text patterns: matched as their bytes, NUL bytes included.
template <std::size_t N>
FileSystemUtils::PatternList patternsOf(const std::array<std::string_view, N>& texts) {
  return FileSystemUtils::PatternList(texts.begin(), texts.end());
}

// The whole program when it is a regular file of at most `limit` bytes, its
// size taken from its own attributes (a link is not followed) and held to by
// the read. Nothing when it is larger or of another kind; `readFailed` when
// the read itself failed.
std::optional<vorne::Data> programData(const std::string& path, std::uint64_t limit, bool& readFailed) {
  struct stat status {};
  // Rules out links, folders, devices and oversized files before anything is opened.
  if (::lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode) ||
      static_cast<std::uint64_t>(status.st_size) > limit)
    return std::nullopt;
  auto file = reading::openRegularFile(path);
  if (!file) readFailed = true;
  // The size is tested again on the opened file, which may have changed since the first look at
  // its path.
  if (!file || static_cast<std::uint64_t>(file->status.st_size) > limit) return std::nullopt;
  // Asks for one byte more than allowed, so a file that grew after the size test shows itself:
  // 1,048,577 bytes read means too large, while exactly 1,048,576 is accepted.
  auto data = reading::readUpTo(file->fd.get(), limit + 1);
  if (!data) readFailed = true;
  if (!data || data->size() > limit) return std::nullopt;
  return data;
}

}  // namespace

Family35846e4::Family35846e4(bool isRoot)
    : Family35846e4(isRoot, [](const std::vector<std::string>& arguments, const std::vector<std::string>& keys) {
        return PlistStore::plists(arguments, keys);
      }) {}

Family35846e4::Family35846e4(bool isRoot, AgentQuery agents) : FileAndAgentFamily(isRoot), agents_(std::move(agents)) {
  setFamilyName("VORNE.35846e4");
}

bool Family35846e4::matchesBrowserScript(const vorne::Data& data) {
  using FileSystemUtils::dataContainsAny;
  // Four of the six installer keys are enough by themselves; with three or fewer the browser rules
  // below decide.
  if (FileSystemUtils::countOfPatternsFound(data, patternsOf(stringA__Params)) >= 4) return true;
  if (!FileSystemUtils::dataContainsAll(data, patternsOf(stringB__Base))) return false;
  // Tab handling counts only when the program both collects tab addresses and sets them. It's
  // worked out once because either browser can be paired with it.
  const bool tabList =
      dataContainsAny(data, patternsOf(stringB_Script11)) && dataContainsAny(data, patternsOf(stringB_Script12));
  if (dataContainsAny(data, patternsOf(stringB__BrowserLorwyn))) {
    // Any wording of reading the front document's address must be joined by any wording of setting
    // it; this pair counts for the Lorwyn browser only.
    if (dataContainsAny(data, patternsOf(stringB_Script01)) && dataContainsAny(data, patternsOf(stringB_Script02)))
      return true;
    if (tabList) return true;
  }
  if (!dataContainsAny(data, patternsOf(stringB__BrowserChrome))) return false;
  return tabList;
}

RemediationList Family35846e4::secondaryCheck() {
  auto agents = std::make_shared<AgentRemoval>(familyName());
  auto files = std::make_shared<FileRemoval>(familyName());
  std::vector<std::string> reportPaths;
  if (isRoot()) return {};

  for (const auto& plist : agents_({}, {kRequiredKeys.begin(), kRequiredKeys.end()})) {
    std::vector<std::string> arguments;
    try {
      arguments = plist->programArguments();
    } catch (const FSUtils&) {
      // An agent whose arguments can't be had is skipped, so one bad plist doesn't end the check
      // for the others.
      continue;
    }
    if (arguments.empty()) continue;
    const std::string program = tildeExpanded(arguments.front());
    // A FIFO, a folder or a link is never an executable of this kind.
    if (!FileSystemUtils::fileExists(program) ||
        !FileSystemUtils::fileConformsToUTI(program, "public.unix-executable"))
      continue;
    bool readFailed = false;
    const auto data = programData(program, maxFileSize, readFailed);
    if (!data) {
      // Only a failed open or read is logged; a program of the wrong kind or size is passed over
      // silently.
      if (readFailed) logError("Error reading data of file " + FileSystemUtils::fileName(program));
      continue;
    }
    if (!matchesBrowserScript(*data)) continue;
    reportPaths.push_back(plist->plistPath());
    reportPaths.push_back(program);
    agents->addPath(plist->plistPath());
    files->addPath(program);

    // Looks for a path component that is exactly ".dir"; a name such as "tool.dir" doesn't count.
    // Without one, the agent and program stay queued and no folder is considered.
    const auto components = splitOnSlash(program);
    const auto dir = std::find(components.begin(), components.end(), kInstallFolderComponent);
    if (dir == components.end()) continue;
    std::string folder;
    // Rejoins the components up to and including the first ".dir". For "", "opt", ".dir" and
    // "tool" this gives "/opt/.dir", leaving the program's own name out.
    for (auto part = components.begin(); part != dir + 1; ++part) folder += (part == components.begin() ? "" : "/") + *part;
    if (!FileSystemUtils::directoryContainsEntryNamed(folder, kUpdaterAppName)) break;  // the rest wait for a later call
    files->addPath(folder);
  }

  for (const auto& path : reportPaths)
    ZNKReportingManager::shared().submitReport(ZNKEventReport::makeReport(
        path, std::string(eventTypeDetection), std::string(eventStatusDetected), familyName()));
  RemediationList result;
  // A removal without work is left out, so a call that matched nothing returns an empty list.
  if (agents->needsRemediation()) result.push_back(agents);
  if (files->needsRemediation()) result.push_back(files);
  return result;
}

}  // namespace valdrin::engine
