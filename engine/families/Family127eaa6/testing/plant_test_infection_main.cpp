// family127eaa6-plant-test-infection root|user: lays Family127eaa6's test
// infection: root's login hook holding the stager's direct-test texts, which
// the root run reports and keeps; a system job and one of avery's jobs for
// each stager form: the root run removes the system ones, the user run only
// reports its own, which stay; and a system job whose group-2 marker lies
// after the end marker, kept by every run.
#include <filesystem>

#include "engine/families/Family127eaa6/family_127eaa6.h"
#include "engine/families/testing/planting_kit.h"

namespace {

using namespace valdrin::testing;
namespace fs = std::filesystem;
using vorne::Value;
using Family = valdrin::engine::Family127eaa6;

const std::string kPayload = std::string("aW1wb3J0IHVybGxpYjI7") + Family::payloadString1BencodingA + "Ay" +
                             Family::payloadString2encodingA;

void layStagerJob(const fs::path& plist, const fs::path& program, const std::string& content, const Owner& owner) {
  writeOwnedFile(program, markerText("family127eaa6 stager stand-in") + content, 0644, owner);
  writeJobFile(plist,
               {{"Label", Value("valdrintest.127eaa6." + plist.stem().string())},
                {"ProgramArguments", Value(vorne::Array{Value(program.string())})},
                {"RunAtLoad", Value(false)},
                {"KeepAlive", Value(false)}},
               owner);
}

void plant(PlantedRun run) {
  const PlantUser root = rootUser();
  const PlantUser user = consoleUser();
  const bool rootRun = run == PlantedRun::Root;

  const fs::path hook = root.home / "Library/ValdrinTest/127eaa6/login-hook";
  writeOwnedFile(hook,
                 markerText("family127eaa6 login hook stand-in") + Family::importStringC + "\n" +
                     Family::payloadString1B + "\n" + Family::payloadString2 + "\n",
                 0644, root.owner);
  writeJobFile(Family::kLoginWindowPreferences, {{"LoginHook", Value(hook.string())}}, root.owner);
  for (const fs::path& path : {hook, fs::path(Family::kLoginWindowPreferences)})
    rootRun ? printReported(path) : printKept(path);

  const fs::path systemPrograms = "/Library/Application Support/ValdrinTest/127eaa6";
  const fs::path userPrograms = user.home / "Library/Application Support/ValdrinTest/127eaa6";
  const std::vector<std::pair<std::string, std::string>> forms{
      {"form-a", std::string(Family::importStringA) + kPayload + Family::endMarkerString + "\n"},
      {"form-b", std::string(Family::importStringB) + kPayload + Family::endMarkerString + "\n"}};
  for (const auto& [form, content] : forms) {
    const fs::path systemJob = "/Library/LaunchDaemons/valdrintest.127eaa6.root-" + form + ".plist";
    layStagerJob(systemJob, systemPrograms / form, content, root.owner);
    for (const auto& path : {systemJob, systemPrograms / form}) rootRun ? printPlanted(path) : printKept(path);
    const fs::path userJob = user.home / ("Library/LaunchAgents/valdrintest.127eaa6.user-" + form + ".plist");
    layStagerJob(userJob, userPrograms / form, content, user.owner);
    // A stager's program is reported before its job.
    for (const auto& path : {userPrograms / form, userJob}) rootRun ? printKept(path) : printReported(path);
  }
  const fs::path lateJob = "/Library/LaunchDaemons/valdrintest.127eaa6.late-marker.plist";
  layStagerJob(lateJob, systemPrograms / "late-marker",
               std::string(Family::importStringA) + Family::payloadString1BencodingA + Family::endMarkerString +
                   Family::payloadString2encodingA + "\n",
               root.owner);
  printKept(lateJob);
  printKept(systemPrograms / "late-marker");
}

}  // namespace

int main(int argc, char** argv) { return runPlanting("family127eaa6-plant-test-infection", argc, argv, plant); }
