// family4c17832-plant-test-infection root|user: lays Family4c17832's test
// infection: a system job and avery's job labelled "unknown" running an inert
// program that carries the keylogger's markers, and the scripting addition.
// The family only reports: the run's job, its program and the addition are
// printed "planted" (reported), the other run's job "kept"; a job labelled
// "Unknown" is kept by both.
#include <filesystem>

#include "engine/families/Family4c17832/family_4c17832.h"
#include "engine/families/testing/planting_kit.h"

namespace {

using namespace valdrin::testing;
namespace fs = std::filesystem;
using vorne::Value;
using Family = valdrin::engine::Family4c17832;

void layJobFor(const fs::path& plist, const std::string& label, const fs::path& program, const Owner& owner) {
  writeJobFile(plist,
               {{"Label", Value(label)}, {"ProgramArguments", Value(vorne::Array{Value(program.string())})}}, owner);
}

void layKeylogger(const fs::path& program, const Owner& owner) {
  std::string content = markerText("family4c17832 keylogger stand-in");
  for (const auto marker : Family::kMarkers) content += std::string(marker) + "\n";
  writeOwnedFile(program, content, 0755, owner);
}

void plant(PlantedRun run) {
  const PlantUser root = rootUser();
  const PlantUser user = consoleUser();
  const fs::path systemProgram = "/Library/Application Support/com.orvel.valdrintest/keylogger";
  const fs::path systemJob = "/Library/LaunchDaemons/valdrintest.4c17832.root.plist";
  const fs::path userProgram = user.home / "Library/Application Support/com.orvel.valdrintest/keylogger";
  const fs::path userJob = user.home / "Library/LaunchAgents/valdrintest.4c17832.user.plist";
  const fs::path capitalJob = "/Library/LaunchDaemons/valdrintest.4c17832.capital.plist";
  layKeylogger(systemProgram, root.owner);
  layJobFor(systemJob, "unknown", systemProgram, root.owner);
  layKeylogger(userProgram, user.owner);
  layJobFor(userJob, "unknown", userProgram, user.owner);
  layJobFor(capitalJob, "Unknown", systemProgram, root.owner);
  layFolder(Family::kScriptingAddition, root.owner);
  const bool rootRun = run == PlantedRun::Root;
  for (const auto& path : {systemJob, systemProgram}) rootRun ? printPlanted(path) : printKept(path);
  for (const auto& path : {userJob, userProgram}) rootRun ? printKept(path) : printPlanted(path);
  printPlanted(Family::kScriptingAddition);
  printKept(capitalJob);
}

}  // namespace

int main(int argc, char** argv) { return runPlanting("family4c17832-plant-test-infection", argc, argv, plant); }
