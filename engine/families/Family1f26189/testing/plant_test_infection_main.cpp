// family1f26189-plant-test-infection root|user: lays Family1f26189's test
// infection in avery's account: a job with "Label", "ProgramArguments" and
// "RunAtLoad" (false, so nothing starts) whose single program is a copy of
// the machine's sleep carrying the seven patterns after its code. The family
// works in the user run only: the job and its program are "planted" for the
// user run and "kept" for the root run. Kept by both: a program of exactly
// 1,000,000 bytes with the patterns and its job, and a job naming the
// infected program with a second argument.
#include <string>

#include "engine/families/Family1f26189/family1f26189.h"
#include "engine/families/testing/planting_kit.h"

namespace {

using namespace valdrin::testing;
namespace fs = std::filesystem;
using vorne::Array;
using vorne::Value;
using Family = valdrin::engine::Family1f26189;

std::string allPatterns() {
  std::string text;
  for (const auto& pattern : Family::patterns()) text.append(pattern.begin(), pattern.end());
  return text;
}

void layJobFile(const fs::path& plist, const std::string& label, const std::vector<std::string>& arguments,
                const Owner& owner) {
  Array list;
  for (const auto& argument : arguments) list.emplace_back(argument);
  writeJobFile(plist, {{"Label", Value(label)}, {"ProgramArguments", Value(list)}, {"RunAtLoad", Value(false)}},
               owner);
}

void plant(PlantedRun run) {
  const PlantUser user = consoleUser();
  const fs::path folder = user.home / "Library/Application Support/valdrintest/1f26189";
  const fs::path agents = user.home / "Library/LaunchAgents";
  const fs::path program = folder / "updater";
  writeMarkedProgram("/bin/sleep", program, markerText("family1f26189 program stand-in") + allPatterns(), user.owner);
  const fs::path job = agents / "valdrintest.1f26189.plist";
  layJobFile(job, "valdrintest.1f26189", {program.string()}, user.owner);

  std::string large = markerText("family1f26189 program of the size limit") + allPatterns();
  large.resize(Family::kMaxProgramSize, ' ');
  const fs::path largeProgram = folder / "large";
  writeOwnedFile(largeProgram, large, 0755, user.owner);
  const fs::path largeJob = agents / "valdrintest.1f26189.large.plist";
  layJobFile(largeJob, "valdrintest.1f26189.large", {largeProgram.string()}, user.owner);
  const fs::path twoArguments = agents / "valdrintest.1f26189.arguments.plist";
  layJobFile(twoArguments, "valdrintest.1f26189.arguments", {program.string(), "--now"}, user.owner);

  for (const auto& path : {job, program}) run == PlantedRun::User ? printPlanted(path) : printKept(path);
  for (const auto& path : {largeProgram, largeJob, twoArguments}) printKept(path);
}

}  // namespace

int main(int argc, char** argv) { return runPlanting("family1f26189-plant-test-infection", argc, argv, plant); }
