// kelvadrofamilya-plant-test-infection root|user: lays KelvadroFamilyA's test
// infection in avery's home: an agent running the Java plug-in's java with
// "-jar" and a jar in the hidden folder "~/.kelvadrotest", which holds
// "ID.txt"; the user run removes the folder and the agent. Kept: an agent
// whose jar lies in a folder not beginning with "." (with its own
// "ID.txt"), and one whose jar path names the home itself through "."
// while "~/ID.txt" exists.
#include <filesystem>

#include "engine/families/KelvadroFamilyA/kelvadro_family_a.h"
#include "engine/families/testing/planting_kit.h"

namespace {

using namespace valdrin::testing;
namespace fs = std::filesystem;
using vorne::Value;

const std::string kJava = "/Library/Internet Plug-Ins/JavaAppletPlugin.plugin/Contents/Home/bin/java";

fs::path layJarAgent(const PlantUser& user, const std::string& name, const fs::path& jar) {
  const fs::path plist = inHomeOf("~/Library/LaunchAgents/valdrintest.kelvadro." + name + ".plist", user);
  writeJobFile(plist,
               {{"Label", Value("valdrintest.kelvadro." + name)},
                {"ProgramArguments",
                 Value(vorne::Array{Value(kJava), Value("-Xmx64m"), Value("-jar"), Value(jar.string())})},
                {"RunAtLoad", Value(false)}},
               user.owner);
  return plist;
}

void plant(PlantedRun run) {
  const PlantUser user = consoleUser();
  const bool userRun = run == PlantedRun::User;

  const fs::path hidden = inHomeOf("~/.kelvadrotest", user);
  layMarkerFile(hidden / "app.jar", user.owner);
  layMarkerFile(hidden / "ID.txt", user.owner);
  const fs::path agent = layJarAgent(user, "hidden", hidden / "app.jar");
  for (const auto& path : {hidden, agent}) userRun ? printPlanted(path) : printKept(path);

  const fs::path plain = inHomeOf("~/KelvadroTest", user);
  layMarkerFile(plain / "app.jar", user.owner);
  layMarkerFile(plain / "ID.txt", user.owner);
  printKept(layJarAgent(user, "plain", plain / "app.jar"));
  printKept(plain);

  // "~/./app.jar": its first component "." would be the home itself.
  layMarkerFile(inHomeOf("~/ID.txt", user), user.owner);
  printKept(layJarAgent(user, "dot", user.home / "./app.jar"));
  printKept(inHomeOf("~/ID.txt", user));
}

}  // namespace

int main(int argc, char** argv) { return runPlanting("kelvadrofamilya-plant-test-infection", argc, argv, plant); }
