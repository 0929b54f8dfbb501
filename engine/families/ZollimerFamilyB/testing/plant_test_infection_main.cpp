// zollimerfamilyb-plant-test-infection root|user: lays ZollimerFamilyB's test
// infection: a system agent starting an inert Perl stand-in with the
// family's markers directly (removed by the root run) and one of avery's
// starting another through "/bin/sh -c" and "$HOME" (removed by the user
// run). A system agent whose script has the markers but 14,000 bytes is
// kept by both.
#include <algorithm>
#include <filesystem>

#include "engine/families/ZollimerFamilyB/zollimer_family_b.h"
#include "engine/families/testing/planting_kit.h"

namespace {

using namespace valdrin::testing;
namespace fs = std::filesystem;
using vorne::Value;
using Family = valdrin::engine::ZollimerFamilyB;

void layScript(const fs::path& path, std::size_t size, const Owner& owner) {
  std::string content = "#!/usr/bin/perl\n# " + markerText("zollimerfamilyb script stand-in");
  for (const auto marker : Family::kScriptMarkers) content += "# " + std::string(marker) + "\n";
  content.resize(std::max(size, content.size()), '#');
  writeOwnedFile(path, content, 0644, owner);
}

void layAgent(const fs::path& plist, const std::vector<std::string>& arguments, const Owner& owner) {
  vorne::Array list;
  for (const auto& argument : arguments) list.emplace_back(argument);
  writeJobFile(plist,
               {{"Label", Value("valdrintest.zollimerb." + plist.stem().string())},
                {"ProgramArguments", Value(list)},
                {"RunAtLoad", Value(false)},
                {"NSUIElement", Value(true)}},
               owner);
}

void plant(PlantedRun run) {
  const PlantUser root = rootUser();
  const PlantUser user = consoleUser();
  const bool rootRun = run == PlantedRun::Root;

  const fs::path systemScript = "/Library/Application Support/ValdrinTest/zollimerb/agent.pl";
  const fs::path systemAgent = "/Library/LaunchAgents/valdrintest.zollimerb.root.plist";
  layScript(systemScript, 0, root.owner);
  layAgent(systemAgent, {systemScript.string()}, root.owner);
  for (const auto& path : {systemAgent, systemScript}) rootRun ? printPlanted(path) : printKept(path);

  const fs::path userScript = user.home / ".zollimerb/agent.pl";
  const fs::path userAgent = user.home / "Library/LaunchAgents/valdrintest.zollimerb.user.plist";
  layScript(userScript, 0, user.owner);
  layAgent(userAgent, {"/bin/sh", "-c", "\"$HOME/.zollimerb/agent.pl\""}, user.owner);
  for (const auto& path : {userAgent, userScript}) rootRun ? printKept(path) : printPlanted(path);

  const fs::path largeScript = "/Library/Application Support/ValdrinTest/zollimerb/large.pl";
  const fs::path largeAgent = "/Library/LaunchDaemons/valdrintest.zollimerb.large.plist";
  layScript(largeScript, Family::kMaxScriptSize, root.owner);
  layAgent(largeAgent, {largeScript.string()}, root.owner);
  printKept(largeAgent);
  printKept(largeScript);
}

}  // namespace

int main(int argc, char** argv) { return runPlanting("zollimerfamilyb-plant-test-infection", argc, argv, plant); }
