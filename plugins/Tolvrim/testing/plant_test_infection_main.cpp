// tolvrim-plant-test-infection: lays Tolvrim's test infection into a booted
// Vorne machine, as root, in the console user's own LaunchAgents folder, and
// loads its agents into that user's domain (Tolvrim runs as the user only):
//   user-removed   the job file of an agent whose shell command carries an
//                  encoded chunk Tolvrim's expressions find;
//   user-unloaded  its label (the user's domain no longer has it);
//   user-reported  the label of an agent of the same shape whose chunk is
//                  harmless (its job file is kept);
//   kept           job files of look-alikes: two arguments only, and another
//                  shell; the shell itself is never touched.
// Prints "<role> <path or label>" per item.
#include <unistd.h>

#include <exception>
#include <filesystem>
#include <iostream>
#include <string>

#include "platform/facts/vorne_machine.h"
#include "platform/json/json.h"
#include "plugins/frame/testing/job_planting.h"

namespace {

namespace fs = std::filesystem;
using valdrin::testing::Owner;

const fs::path kAgents = "/Users/avery/Library/LaunchAgents";
const Owner kConsoleUser{501, 20};

std::string base64(const std::string& text) { return vorne::json::base64(vorne::Data(text.begin(), text.end())); }

// A shell command that carries `chunk` and then sleeps.
std::string command(const std::string& chunk) {
  // A shell function may not be named "valdrintest-tolvrim" (sh stops at its
  // definition), so the name is an argument of ":" that does nothing.
  return ": valdrintest-tolvrim; echo " + chunk + " >/dev/null; exec /bin/sleep 3600";
}

fs::path plantAgent(const std::string& name, vorne::Array arguments, bool load) {
  const auto plist = kAgents / ("com.valdrintest.tolvrim." + name + ".plist");
  valdrin::testing::writeJobFile(plist,
                                 {{"Label", "com.valdrintest.tolvrim." + name},
                                  {"ProgramArguments", std::move(arguments)},
                                  {"RunAtLoad", true}},
                                 kConsoleUser);
  if (load) valdrin::testing::loadJob(plist, kConsoleUser);
  return plist;
}

void print(const std::string& role, const std::string& item) { std::cout << role << " " << item << "\n"; }

}  // namespace

int main(int argc, char**) {
  vorne::requireVorneMachine("tolvrim-plant-test-infection");
  if (argc != 1 || ::geteuid() != 0) {
    std::cerr << "usage (as root): tolvrim-plant-test-infection\n";
    return 64;
  }
  try {
    const auto marked = command(base64("Harmless Valdrin test chunk VALDRIN-TEST-TOLVRIM-STAGE-1"));
    print("user-removed", plantAgent("marked", {"/bin/sh", "-c", marked}, true).string());
    print("user-unloaded", "com.valdrintest.tolvrim.marked");

    const auto harmless = command(base64("Harmless Valdrin test chunk without a stage"));
    print("kept", plantAgent("harmless", {"/bin/sh", "-c", harmless}, true).string());
    print("user-reported", "com.valdrintest.tolvrim.harmless");

    print("kept", plantAgent("short", {"/bin/sh", "-c"}, false).string());
    print("kept", plantAgent("other-shell", {"/bin/dash", "-c", marked}, false).string());
  } catch (const std::exception& error) {
    std::cerr << "tolvrim-plant-test-infection: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
