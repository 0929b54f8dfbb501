// parvennefamilya-plant-test-infection root|user: lays ParvenneFamilyA's test
// infection in avery's home: the complete installation, which the user run
// removes (the root run keeps it), and the relay and web-server agents, which
// it only logs. The web server runs a copy of this program, which is signed
// with the interpreter's identifier. Kept by every run: a web-server agent
// running the system interpreter's own path, and an installation missing one
// agent in blair's home.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "engine/families/ParvenneFamilyA/parvenne_family_a.h"
#include "engine/families/testing/planting_kit.h"

namespace {

using namespace valdrin::testing;
namespace fs = std::filesystem;
using vorne::Value;

void layAgent(const fs::path& plist, const std::vector<std::string>& arguments, const Owner& owner) {
  vorne::Array list;
  for (const auto& argument : arguments) list.emplace_back(argument);
  writeJobFile(plist, {{"Label", Value("valdrintest.parvenne." + plist.stem().string())}, {"ProgramArguments", Value(list)}},
               owner);
}

std::string ownProgram() {
  std::ifstream in("/proc/self/exe", std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (!in && !in.eof()) throw std::runtime_error("cannot read /proc/self/exe");
  return bytes.str();
}

// The folder, both scripts and the agents of the family's lists but the
// `skipped` last ones; answers the paths laid.
std::vector<fs::path> layInstallation(const valdrin::engine::ParvenneFamilyA& family, const PlantUser& user,
                                      size_t skipped) {
  std::vector<fs::path> laid;
  const fs::path folder = inHomeOf(family.fileList()[0].filePath(), user);
  layFolder(folder, user.owner);
  laid.push_back(folder);
  for (size_t i = 1; i < family.fileList().size(); ++i) {
    const fs::path script = inHomeOf(family.fileList()[i].filePath(), user);
    layMarkerFile(script, user.owner);
    laid.push_back(script);
  }
  for (size_t i = 0; i + skipped < family.agentList().size(); ++i) {
    const fs::path plist = inHomeOf(family.agentList()[i].filePath(), user);
    layAgent(plist, {"/usr/bin/php", (folder / "deamon.php").string()}, user.owner);
    laid.push_back(plist);
  }
  return laid;
}

void plant(PlantedRun run) {
  const valdrin::engine::ParvenneFamilyA family(false);
  const PlantUser user = consoleUser();
  for (const auto& path : layInstallation(family, user, 0))
    run == PlantedRun::User ? printPlanted(path) : printKept(path);

  const fs::path support = user.home / "Library/Application Support/ValdrinTest/parvenne";
  const fs::path agents = user.home / "Library/LaunchAgents";
  const fs::path relay = support / "relay";
  layMarkerFile(relay, user.owner);
  const fs::path interpreter = support / "interpreter";
  writeOwnedFile(interpreter, ownProgram(), 0755, user.owner);
  layAgent(agents / "valdrintest.parvenne.relay.plist",
           {relay.string(), "--defaults-torrc", (support / "relay-defaults").string(), "-f", (support / "relay-config").string()},
           user.owner);
  const auto webServer = [&](const std::string& program) {
    return std::vector<std::string>{program, "-S", "127.0.0.1:8080", "-t", (support / "site").string(), "-c",
                                    (support / "interpreter.ini").string(), (support / "site/index.php").string()};
  };
  layAgent(agents / "valdrintest.parvenne.webserver.plist", webServer(interpreter.string()), user.owner);
  // Examined before the two above (names in order), and no finding.
  layAgent(agents / "valdrintest.parvenne.own-interpreter.plist", webServer("/usr/bin/php"), user.owner);
  for (const auto& path : {relay, interpreter, agents / "valdrintest.parvenne.relay.plist",
                           agents / "valdrintest.parvenne.webserver.plist",
                           agents / "valdrintest.parvenne.own-interpreter.plist"})
    printKept(path);
  if (run == PlantedRun::User) {
    printLogged("Webshell: " + interpreter.string());
    printLogged("valdrintest.parvenne.webserver.plist");
    printLogged("TBinary: " + relay.string());
    printLogged("valdrintest.parvenne.relay.plist");
  }
  for (const auto& path : layInstallation(family, otherUser(), 1)) printKept(path);
}

}  // namespace

int main(int argc, char** argv) { return runPlanting("parvennefamilya-plant-test-infection", argc, argv, plant); }
