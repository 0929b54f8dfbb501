// quelbinfamilyd-plant-test-infection root|user: lays QuelbinFamilyD's test
// infection for the user run (the root run keeps all of it): two complete
// installations under names of their own, each an app in "/Applications",
// a support folder in avery's home and its agents (loaded, never started),
// the first with its ".AppRemoval.plist" agent, the second without. Kept:
// an installation missing its support folder, and a file named exactly
// ".ltvbit.plist".
#include <string>
#include <vector>

#include "engine/families/testing/planting_kit.h"

namespace {

namespace fs = std::filesystem;
using namespace valdrin::testing;

constexpr const char* kProgram = "quelbinfamilyd-plant-test-infection";

// The app, support folder and agents of the installation named `name`
// (its agents' suffixes as given), the agents running the inert `program`;
// answers what was laid.
std::vector<fs::path> layInstallation(const std::string& name, bool withSupport,
                                      const std::vector<std::string>& agentSuffixes, const fs::path& program,
                                      const PlantUser& user) {
  std::vector<fs::path> laid;
  const fs::path app = fs::path("/Applications") / name;
  layFixtureBundle(app, "com.valdrintest.quelbin", "Quelbin", user.owner);
  laid.push_back(app);
  const fs::path support = user.home / "Library/Application Support" / name;
  if (withSupport) {
    layFolder(support, user.owner);
    laid.push_back(support);
  }
  for (const auto& suffix : agentSuffixes) {
    const std::string label = "valdrintest.quelbin." + name + suffix;
    const fs::path plist = user.home / "Library/LaunchAgents" / (name + suffix);
    writeJobFile(plist,
                 {{"Label", label}, {"ProgramArguments", vorne::Array{program.string()}}, {"RunAtLoad", false}},
                 user.owner);
    loadIdleJob(plist, label, user.owner);
    laid.push_back(plist);
  }
  return laid;
}

void plant(PlantedRun run) {
  const PlantUser user = consoleUser();
  letConsoleUserWriteApplications();
  const auto mark = [run](const fs::path& path) { run == PlantedRun::User ? printPlanted(path) : printKept(path); };
  const fs::path program = user.home / "Library/Application Support/ValdrinTest/quelbin/agent";
  writeOwnedFile(program, "#!/bin/sh\n# " + markerText("an inert Quelbin agent program") + "exit 0\n", 0755,
                 user.owner);
  printKept(program);
  for (const auto& path :
       layInstallation("ValdrinTestQuelbin.app", true,
                       {".ltvbit.plist", ".download.plist", ".update.plist", ".AppRemoval.plist"}, program, user))
    mark(path);
  // The app's path is the name as found, which need not end in ".app".
  for (const auto& path :
       layInstallation("ValdrinTestQuelbinTwo", true, {".ltvbit.plist", ".download.plist", ".update.plist"}, program, user))
    mark(path);
  for (const auto& path : layInstallation("ValdrinTestQuelbinPartial", false,
                                          {".ltvbit.plist", ".download.plist", ".update.plist"}, program, user))
    printKept(path);
  const fs::path bare = user.home / "Library/LaunchAgents/.ltvbit.plist";
  layMarkerFile(bare, user.owner);
  printKept(bare);
}

}  // namespace

int main(int argc, char** argv) { return runPlanting(kProgram, argc, argv, plant); }
