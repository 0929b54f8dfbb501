// wexmoor-plant-test-infection: lays Wexmoor's test infection into a booted
// Vorne machine, as root. Its agents run a copy of the shell (the runner,
// whose path Wexmoor's expression matches) on a script in a user's caches:
//   removed    a system agent's marked script in the console user's caches
//              (the script keeps running) and the agent's job file;
//   unloaded   that agent's label (no user's domain has it any more);
//   reported   the label of a system agent whose script in the console
//              user's caches is clean (its files are kept);
//   kept       a marked script outside the caches and a marked script in the
//              console user's caches named by an agent of root's own folder
//              (another user's caches), each with its job file; the runner.
// Prints "<role> <path or label>" per item.
#include <unistd.h>

#include <exception>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <string>

#include "platform/facts/accounts.h"
#include "platform/facts/vorne_machine.h"
#include "plugins/frame/testing/job_planting.h"

namespace {

namespace fs = std::filesystem;
using valdrin::testing::Owner;

const fs::path kRunner = "/Library/Application Support/ValdrinTest Wexmoor/agent-runner";
const fs::path kCaches = "/Users/avery/Library/Caches/com.valdrintest.wexmoor";
const Owner kConsoleUser{501, 20};

std::string script(bool marked) {
  return std::string("# Harmless Valdrin test script") +
         (marked ? " VALDRIN-TEST-MARKER-WEXMOOR-PAYLOAD-3b58" : " without the marker") + "\nexec /bin/sleep 3600\n";
}

void print(const std::string& role, const std::string& item) { std::cout << role << " " << item << "\n"; }

// The agent `name` of `folder` running the runner on `payload`.
fs::path plantAgent(const fs::path& folder, const std::string& name, const fs::path& payload, bool load) {
  const auto plist = folder / ("com.valdrintest.wexmoor." + name + ".plist");
  valdrin::testing::writeJobFile(plist, {{"Label", "com.valdrintest.wexmoor." + name},
                                         {"ProgramArguments", vorne::Array{kRunner.string(), payload.string()}},
                                         {"RunAtLoad", true}});
  if (load) valdrin::testing::loadJob(plist);
  return plist;
}

}  // namespace

int main(int argc, char**) {
  vorne::requireVorneMachine("wexmoor-plant-test-infection");
  if (argc != 1 || ::geteuid() != 0) {
    std::cerr << "usage (as root): wexmoor-plant-test-infection\n";
    return 64;
  }
  try {
    valdrin::testing::writeMarkedProgram("/bin/sh", kRunner, "# Harmless Valdrin test runner");
    print("kept", kRunner.string());

    const auto payload = kCaches / "update.sh";
    valdrin::testing::writeOwnedFile(payload, script(true), 0644, kConsoleUser);
    print("removed", plantAgent("/Library/LaunchAgents", "marked", payload, true).string());
    print("removed", payload.string());
    print("unloaded", "com.valdrintest.wexmoor.marked");

    const auto clean = kCaches / "clean.sh";
    valdrin::testing::writeOwnedFile(clean, script(false), 0644, kConsoleUser);
    print("kept", plantAgent("/Library/LaunchAgents", "clean", clean, true).string());
    print("kept", clean.string());
    print("reported", "com.valdrintest.wexmoor.clean");

    const fs::path outside = "/Users/Shared/ValdrinTest Wexmoor/update.sh";
    valdrin::testing::writeOwnedFile(outside, script(true), 0644);
    print("kept", plantAgent("/Library/LaunchAgents", "outside", outside, false).string());
    print("kept", outside.string());

    const auto others = kCaches / "others.sh";
    valdrin::testing::writeOwnedFile(others, script(true), 0644, kConsoleUser);
    const auto root = vorne::userWithID(0);
    if (!root) throw std::runtime_error("the machine has no root account");
    print("kept", plantAgent(fs::path(root->home) / "Library/LaunchAgents", "others", others, false).string());
    print("kept", others.string());
  } catch (const std::exception& error) {
    std::cerr << "wexmoor-plant-test-infection: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
