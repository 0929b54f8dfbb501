// zollimerfamilya-plant-test-infection root|user: lays ZollimerFamilyA's test
// infection in avery's home: the fixed agent naming the hidden program by
// its full path, the program (an inert file) and two of the three helpers in
// "/tmp"; the user run removes them all. blair's agent names another program
// and stays, as does everything in a root run's planting.
#include <filesystem>

#include "engine/families/ZollimerFamilyA/zollimer_family_a.h"
#include "engine/families/testing/planting_kit.h"

namespace {

using namespace valdrin::testing;
namespace fs = std::filesystem;
using vorne::Value;

void layAgent(const PlantUser& user, const fs::path& program) {
  writeJobFile(inHomeOf("~/Library/LaunchAgents/com.client.client.plist", user),
               {{"Label", Value("com.client.client")},
                {"ProgramArguments", Value(vorne::Array{Value(program.string())})},
                {"RunAtLoad", Value(false)}},
               user.owner);
}

void plant(PlantedRun run) {
  const PlantUser user = consoleUser();
  const PlantUser other = otherUser();
  const bool userRun = run == PlantedRun::User;

  const fs::path program = inHomeOf("~/.client", user);
  writeOwnedFile(program, markerText("zollimerfamilya backdoor stand-in"), 0644, user.owner);
  layAgent(user, program);
  std::vector<fs::path> planted{inHomeOf("~/Library/LaunchAgents/com.client.client.plist", user), program};
  for (const char* dropped : {"/tmp/cr", "/tmp/proxy"}) {
    writeOwnedFile(dropped, markerText("zollimerfamilya dropped helper"), 0644, user.owner);
    planted.emplace_back(dropped);
  }
  for (const auto& path : planted) userRun ? printPlanted(path) : printKept(path);

  // blair's agent names another program than the family's.
  const fs::path otherProgram = inHomeOf("~/.client-updater", other);
  writeOwnedFile(otherProgram, markerText("zollimerfamilya look-alike program"), 0644, other.owner);
  layAgent(other, otherProgram);
  printKept(inHomeOf("~/Library/LaunchAgents/com.client.client.plist", other));
  printKept(otherProgram);
}

}  // namespace

int main(int argc, char** argv) { return runPlanting("zollimerfamilya-plant-test-infection", argc, argv, plant); }
