// family28a9883-plant-test-infection root|user: lays Family28a9883's test
// infection: a system interval job and one of avery's, each naming an inert
// program that carries the family's markers and one argument. The root run
// removes the system job and its program, the user run avery's; a job whose
// program gets two arguments is kept by both.
#include <filesystem>

#include "engine/families/Family28a9883/family_28a9883.h"
#include "engine/families/testing/planting_kit.h"

namespace {

using namespace valdrin::testing;
namespace fs = std::filesystem;
using vorne::Value;
using Family = valdrin::engine::Family28a9883;

void layIntervalJob(const fs::path& plist, const std::vector<std::string>& arguments, const Owner& owner) {
  vorne::Array list;
  for (const auto& argument : arguments) list.emplace_back(argument);
  writeJobFile(plist,
               {{"Label", Value("valdrintest.28a9883." + plist.stem().string())},
                {"ProgramArguments", Value(list)},
                {"StartInterval", Value(std::int64_t{3600})}},
               owner);
}

void layMarkedProgram(const fs::path& program, const Owner& owner) {
  std::string content = markerText("family28a9883 interval program stand-in");
  for (const auto signature : Family::kSignatureTexts) content += std::string(signature) + "\n";
  writeOwnedFile(program, content, 0644, owner);
}

void plant(PlantedRun run) {
  const PlantUser root = rootUser();
  const PlantUser user = consoleUser();
  const bool rootRun = run == PlantedRun::Root;

  const fs::path systemProgram = "/Library/Application Support/ValdrinTest/28a9883/updater";
  const fs::path systemJob = "/Library/LaunchDaemons/valdrintest.28a9883.root.plist";
  layMarkedProgram(systemProgram, root.owner);
  layIntervalJob(systemJob, {systemProgram.string(), "--interval"}, root.owner);
  for (const auto& path : {systemJob, systemProgram}) rootRun ? printPlanted(path) : printKept(path);

  const fs::path userProgram = user.home / "Library/Application Support/ValdrinTest/28a9883/updater";
  const fs::path userJob = user.home / "Library/LaunchAgents/valdrintest.28a9883.user.plist";
  layMarkedProgram(userProgram, user.owner);
  layIntervalJob(userJob, {userProgram.string(), "--interval"}, user.owner);
  for (const auto& path : {userJob, userProgram}) rootRun ? printKept(path) : printPlanted(path);

  // Three arguments: not the family's job, whatever its program holds.
  const fs::path threeProgram = "/Library/Application Support/ValdrinTest/28a9883/three-arguments";
  const fs::path threeJob = "/Library/LaunchDaemons/valdrintest.28a9883.three-arguments.plist";
  layMarkedProgram(threeProgram, root.owner);
  layIntervalJob(threeJob, {threeProgram.string(), "--interval", "3600"}, root.owner);
  printKept(threeJob);
  printKept(threeProgram);
}

}  // namespace

int main(int argc, char** argv) { return runPlanting("family28a9883-plant-test-infection", argc, argv, plant); }
