// family35846e4-plant-test-infection root|user: lays Family35846e4's test
// infection in avery's home, for the user run (the root run keeps all of
// it): agents (with "RunAtLoad", loaded and never started) whose programs
// are inert scripts carrying four of the installer's parameter keys, one of
// them in a ".dir" folder that holds the updater app (the folder goes too).
// Each agent and program is reported, the agent first. Kept: a program with
// three keys and one of 1,048,577 bytes, with their agents.
#include <string>
#include <vector>

#include "engine/families/Family35846e4/family_35846e4.h"
#include "engine/families/testing/planting_kit.h"

namespace {

namespace fs = std::filesystem;
using namespace valdrin::testing;
using valdrin::engine::Family35846e4;

constexpr const char* kProgram = "family35846e4-plant-test-infection";

// An inert script (so a Unix executable) naming the first `keys` parameter
// keys, padded to `size` bytes when that is larger.
void layProgram(const fs::path& path, size_t keys, size_t size, const Owner& owner) {
  std::string content = "#!/bin/sh\n# " + markerText("an inert 35846e4 program") + "exit 0\n";
  for (size_t i = 0; i < keys; ++i) content += "# " + std::string(Family35846e4::stringA__Params[i]) + "\n";
  if (content.size() < size) content.resize(size, '#');
  writeOwnedFile(path, content, 0755, owner);
}

fs::path layAgent(const std::string& name, const fs::path& program, const PlantUser& user) {
  const std::string label = "valdrintest.35846e4." + name;
  const fs::path plist = user.home / "Library/LaunchAgents" / (label + ".plist");
  writeJobFile(plist, {{"Label", label}, {"ProgramArguments", vorne::Array{program.string()}}, {"RunAtLoad", false}},
               user.owner);
  loadIdleJob(plist, label, user.owner);
  return plist;
}

void plant(PlantedRun run) {
  const PlantUser user = consoleUser();
  const fs::path support = user.home / "Library/Application Support/ValdrinTest/35846e4";
  const bool forUser = run == PlantedRun::User;
  const auto mark = [forUser](const fs::path& path) { forUser ? printPlanted(path) : printKept(path); };

  // In the order of the agents' names, which is the order they are examined and reported.
  const fs::path program = support / "helper";
  layProgram(program, 4, 0, user.owner);
  const fs::path plist = layAgent("a-params", program, user);

  const fs::path dir = support / "Company/.dir";
  const fs::path updaterProgram = dir / "bin/update-helper";
  layProgram(updaterProgram, 4, 0, user.owner);
  layFixtureBundle(dir / Family35846e4::kUpdaterAppName, "com.valdrintest.35846e4.updater", "CompanyUpdater",
                   user.owner);
  const fs::path updaterPlist = layAgent("b-updater", updaterProgram, user);

  for (const auto& path : {plist, program, updaterPlist, updaterProgram, dir}) mark(path);
  if (forUser)
    for (const auto& path : {plist, program, updaterPlist, updaterProgram}) printDetected(path);

  const fs::path three = support / "three-keys";
  layProgram(three, 3, 0, user.owner);
  const fs::path large = support / "large";
  layProgram(large, 4, Family35846e4::maxFileSize + 1, user.owner);
  for (const auto& path : {three, layAgent("c-three-keys", three, user), large, layAgent("d-large", large, user)})
    printKept(path);
}

}  // namespace

int main(int argc, char** argv) { return runPlanting(kProgram, argc, argv, plant); }
