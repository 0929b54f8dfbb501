// familyd0cfe74-plant-test-infection root|user: lays Familyd0cfe74's test
// infection for the root run: the "org.logind" system job (a file, never
// loaded) and its inert starter with both markers, components 1, 2, 4 and 5
// (component 3 is left out), the core running as the sleeper at component
// 4's path with one connection and one listening socket. The run reports the
// starter and the components in that order, records "Found 2 sockets" and
// reports the one connection; everything stays. For the user run: avery's
// agent "org.logind" naming the same starter, which no longer holds
// "/bin/sh": nothing is reported.
#include <filesystem>

#include "engine/families/Familyd0cfe74/familyd0cfe74.h"
#include "engine/families/testing/planting_kit.h"

namespace {

using namespace valdrin::testing;
namespace fs = std::filesystem;
using vorne::Value;
using Family = valdrin::engine::Familyd0cfe74;

void layLogindJob(const fs::path& plist, const std::string& starter, const Owner& owner) {
  writeJobFile(plist,
               {{"Label", Value(Family::kJobLabel)},
                {"ProgramArguments", Value(vorne::Array{Value(starter)})},
                {"RunAtLoad", Value(false)}},
               owner);
}

void plant(PlantedRun run) {
  const valdrin::engine::D0cfe74Layout layout;
  const Owner root = rootUser().owner;
  const std::string starterText = "# " + markerText("familyd0cfe74 starter stand-in") + "\n# ps -ef | grep \"%@\"\n";
  if (run == PlantedRun::User) {
    const PlantUser user = consoleUser();
    writeOwnedFile(layout.starter, "#!/usr/bin/false\n" + starterText, 0644, root);
    const fs::path agent = inHomeOf("~/Library/LaunchAgents/org.logind.plist", user);
    layLogindJob(agent, layout.starter, user.owner);
    printKept(agent);
    printKept(layout.starter);
    return;
  }
  writeOwnedFile(layout.starter, "#!/bin/sh\n" + starterText, 0644, root);
  layLogindJob("/Library/LaunchDaemons/org.logind.plist", layout.starter, root);
  layFolder(layout.components[0], root);
  layMarkerFile(layout.components[1], root);
  const auto core = startSleeperHoldingConnection(layout.components[Family::kCoreComponent], root);
  layMarkerFile(layout.components[4], root);
  // A family that only reports: "planted" in the order of its reports.
  for (const fs::path& path : {fs::path(layout.starter), fs::path(layout.components[0]), fs::path(layout.components[1]),
                               fs::path(layout.components[3]), fs::path(layout.components[4])})
    printPlanted(path);
  printErrorRecord("Found 2 sockets");
  printConnection(core.peer, layout.components[Family::kCoreComponent]);
  printKept("/Library/LaunchDaemons/org.logind.plist");
}

}  // namespace

int main(int argc, char** argv) { return runPlanting("familyd0cfe74-plant-test-infection", argc, argv, plant); }
