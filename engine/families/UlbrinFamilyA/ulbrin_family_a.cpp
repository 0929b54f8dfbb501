/*
 * Looks in a home folder for seven known pairs of a program and a launch agent, and proposes
 * removal only where the agent starts exactly that program. The constructor turns the table into
 * the family's file and agent lists. The check then walks the file list, derives the plist path,
 * reads the job's arguments and compares them with the program's path. A pair that fails a step is
 * skipped, so one unreadable plist does not keep the others from being found.
 */
#include "engine/families/UlbrinFamilyA/ulbrin_family_a.h"

#include <array>
#include <memory>

#include "engine/core/logging/engine_log.h"
#include "engine/utilities/paths/file_listing.h"
#include "engine/utilities/paths/path_text.h"
#include "engine/utilities/plist/plist_helpers.h"

namespace valdrin::engine {
namespace {

struct Pair {
  const char* executable;  // below MAIN_BINARY_BASE_PATH
  const char* plist;       // below LAUNCH_AGENTS_PATH
};

// The seven disguises, in the order they are checked.
constexpr std::array<Pair, 7> kPairs{{
    {"/Trellmart/gridvaned", "/gridvaned.plist"},
    {"/com.orvel.vaskern/VaskernHelper", "/VaskernHelper.plist"},
    {"/Harbrel/com.orvel.harbrel.cache", "/com.orvel.harbrel.cache.plist"},
    {"/Skype/SkypeHelper", "/SkypeHelper.plist"},
    {"/Dropbox/DropboxCache", "/DropboxCache.plist"},
    {"/Google/Chrome/nacld", "/nacld.plist"},
    {"/Firefox/Profiles/profiled", "/profiled.plist"},
}};

}  // namespace

UlbrinFamilyA::UlbrinFamilyA(bool isRoot) : UlbrinFamilyA(isRoot, "~") {}

UlbrinFamilyA::UlbrinFamilyA(bool isRoot, std::string home) : FileAndAgentFamily(isRoot), home_(std::move(home)) {
  setFamilyName("UVQ.Ulbrin.A");
  for (const auto& pair : kPairs) {
    fileList().emplace_back(home_ + "/" + MAIN_BINARY_BASE_PATH + pair.executable);
    agentList().emplace_back(home_ + "/" + LAUNCH_AGENTS_PATH + pair.plist);
  }
}

RemediationList UlbrinFamilyA::primaryCheck() {
  auto files = std::make_shared<FileRemoval>(familyName());
  auto agents = std::make_shared<AgentRemoval>(familyName());
  RemediationList result;
  // The listed paths lie in a user's home, so a root run returns an empty list before it looks at
  // the disk.
  if (isRoot()) return result;
  for (const auto& entry : fileList()) {
    const std::string& executable = entry.filePath();
    if (!FileSystemUtils::fileExists(executable)) continue;
    // The plist path comes from the executable's name, which gives the
    // agentList entries again.
    const std::string plist =
        home_ + "/" + LAUNCH_AGENTS_PATH + "/" + FileSystemUtils::fileName(executable) + ".plist";
    if (!FileSystemUtils::fileExists(plist)) continue;
    std::vector<std::string> arguments;
    try {
      arguments = FileSystemUtils::programArguments(FileSystemUtils::loadPlist(plist));
    } catch (const FSUtils& error) {
      switch (error.errorCase()) {
        case FSUtils::badPlistFormat: logError(familyName() + ": Bad plist format"); break;
        case FSUtils::noPlistProgramArgs: logError(familyName() + ": No plist ProgramArgs"); break;
        default: logError(familyName() + ": Unknown error reading plist"); break;
      }
      continue;
    }
    // An empty list is turned away here too, which is what makes front() valid below.
    if (arguments.size() != 1) {
      logError(familyName() + ": Argument list is too long");
      continue;
    }
    // Only the program's side is expanded; the plist has to spell out the full path itself.
    if (arguments.front() != tildeExpanded(executable)) {
      logError(familyName() + ": Unable to get program path.");
      continue;
    }
    files->addPath(executable);
    agents->addPath(plist);
    // The list holds shared pointers, so a path added for a later pair also shows in the entries
    // pushed earlier.
    result.push_back(agents);
    result.push_back(files);
  }
  return result;
}

}  // namespace valdrin::engine
