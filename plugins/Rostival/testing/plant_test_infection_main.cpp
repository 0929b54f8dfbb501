// rostival-plant-test-infection: lays Rostival's test infection into a Vorne
// machine, as root:
//   - a daemon whose executable (under the family's marker) carries the
//     rule's marker, beside a companion folder with three known names (the
//     fifth a folder with two children), working in the family's folder: the
//     executable, the names, the folder and the job file go;
//   - a system agent whose unmarked executable sits beside a companion
//     folder with three known names: the names and the job file go;
//   - an agent of the console user's, marked and working in the user's own
//     family folder, which only the user's scan looks at;
//   - look-alikes: a marked daemon run with an argument, and a daemon whose
//     companion folder holds only two known names.
// Prints "<role> <path>": "removed" for what a root scan removes,
// "user-removed" for what the console user's scan removes, "kept" for what
// stays.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/facts/accounts.h"
#include "platform/facts/console_user.h"
#include "platform/facts/vorne_machine.h"
#include "platform/values/plist_io.h"
#include "plugins/Rostival/rostival_plugin.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kMarked = "Harmless Valdrin test program. VALDRIN-TEST-MARKER-ROSTIVAL-EXECUTABLE-4e8b\n";
constexpr const char* kPlain = "Harmless Valdrin test program without the marker.\n";

struct Owner {
  uid_t uid;
  gid_t gid;
};

// Writes the file, and gives it and the folders made for it to `owner`.
void writeFile(const fs::path& path, const std::string& content, Owner owner) {
  std::vector<fs::path> made;
  for (auto folder = path.parent_path(); !fs::exists(folder); folder = folder.parent_path()) made.push_back(folder);
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
  if (!fs::is_regular_file(path)) throw std::runtime_error("cannot write " + path.string());
  made.push_back(path);
  for (const auto& item : made) {
    if (::lchown(item.c_str(), owner.uid, owner.gid) != 0) {
      throw std::runtime_error("cannot set the owner of " + item.string() + ": " + std::strerror(errno));
    }
  }
}

class Planter {
 public:
  void print(const std::string& role, const fs::path& path) { std::cout << role << " " << path.string() << "\n"; }

  // The known names of `indexes` in the companion folder beside `executable`.
  std::vector<fs::path> companion(const fs::path& executable, const std::vector<int>& indexes, Owner owner) {
    const auto folder = executable.parent_path() / valdrin::rostivalCompanionName();
    std::vector<fs::path> names;
    for (const int index : indexes) {
      const auto path = folder / valdrin::rostivalKnownNames().at(static_cast<std::size_t>(index));
      if (index == 4) {
        writeFile(path / "module-one", kPlain, owner);
        writeFile(path / "module-two", kPlain, owner);
      } else {
        writeFile(path, kPlain, owner);
      }
      names.push_back(path);
    }
    return names;
  }

  fs::path job(const fs::path& plist, const std::string& label, const fs::path& executable, Owner owner,
               vorne::Dictionary more = {}) {
    more["Label"] = vorne::Value(label);
    if (!more.contains("ProgramArguments")) more["Program"] = vorne::Value(executable.string());
    writeFile(plist, vorne::writeXmlPropertyList(vorne::Value(more)), owner);
    return plist;
  }
};

}  // namespace

int main(int argc, char**) {
  vorne::requireVorneMachine("rostival-plant-test-infection");
  if (argc != 1 || ::geteuid() != 0) {
    std::cerr << "usage (as root): rostival-plant-test-infection\n";
    return 64;
  }
  try {
    const auto console = vorne::userNamed(vorne::consoleUserName().value_or(""));
    if (!console) throw std::runtime_error("the machine has no console user");
    const Owner root{0, 0};
    const Owner user{console->uid, console->gid};
    const auto& marker = valdrin::rostivalExecutableMarker();
    Planter planter;

    // The daemon: both checks hit; its working folder is the family's own.
    const fs::path family = "/Library/Application Support/" + marker;
    const auto daemonProgram = family / "rostival-daemon";
    writeFile(daemonProgram, kMarked, root);
    for (const auto& name : planter.companion(daemonProgram, {0, 4, 6}, root)) planter.print("removed", name);
    planter.print("removed", daemonProgram);
    planter.print("removed", family);
    planter.print("removed", planter.job("/Library/LaunchDaemons/com.valdrintest.rostival.daemon.plist",
                                         "com.valdrintest.rostival.daemon", daemonProgram, root,
                                         {{"WorkingDirectory", vorne::Value(family.string())}}));

    // A system agent: only its companion folder hits; its program stays.
    const auto agentProgram = fs::path("/Users/Shared") / (marker + "-agent") / "rostival-agent";
    writeFile(agentProgram, kPlain, root);
    for (const auto& name : planter.companion(agentProgram, {1, 2, 3}, root)) planter.print("removed", name);
    planter.print("kept", agentProgram);
    planter.print("removed", planter.job("/Library/LaunchAgents/com.valdrintest.rostival.agent.plist",
                                         "com.valdrintest.rostival.agent", agentProgram, root));

    // The console user's own agent.
    const fs::path home = console->home;
    const auto userFamily = home / "Library/Application Support" / marker;
    const auto userProgram = userFamily / "rostival-user-agent";
    writeFile(userProgram, kMarked, user);
    for (const auto& name : planter.companion(userProgram, {0, 1, 2}, user)) planter.print("user-removed", name);
    planter.print("user-removed", userProgram);
    planter.print("user-removed", userFamily);
    planter.print("user-removed", planter.job(home / "Library/LaunchAgents/com.valdrintest.rostival.user.plist",
                                              "com.valdrintest.rostival.user", userProgram, user,
                                              {{"WorkingDirectory", vorne::Value(userFamily.string())}}));

    // Look-alikes: a job run with an argument is never inspected; two known
    // names are not enough.
    const auto argumentProgram = fs::path("/Library/Application Support") / (marker + "-args") / "rostival-args";
    writeFile(argumentProgram, kMarked, root);
    for (const auto& name : planter.companion(argumentProgram, {0, 1, 2}, root)) planter.print("kept", name);
    planter.print("kept", argumentProgram);
    planter.print("kept", planter.job("/Library/LaunchDaemons/com.valdrintest.rostival.args.plist",
                                      "com.valdrintest.rostival.args", argumentProgram, root,
                                      {{"ProgramArguments", vorne::Value(vorne::Array{
                                                                vorne::Value(argumentProgram.string()),
                                                                vorne::Value("--run")})}}));
    const auto twoProgram = fs::path("/Library/Application Support") / (marker + "-two") / "rostival-two";
    writeFile(twoProgram, kPlain, root);
    for (const auto& name : planter.companion(twoProgram, {3, 5}, root)) planter.print("kept", name);
    planter.print("kept", twoProgram);
    planter.print("kept", planter.job("/Library/LaunchDaemons/com.valdrintest.rostival.two.plist",
                                      "com.valdrintest.rostival.two", twoProgram, root));
  } catch (const std::exception& error) {
    std::cerr << "rostival-plant-test-infection: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
