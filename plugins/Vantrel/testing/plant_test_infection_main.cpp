// vantrel-plant-test-infection: lays Vantrel's test infection into a booted
// Vorne machine, as root, and loads its jobs:
//   removed        a daemon that runs at load with a marked program: the
//                  program and the job file (a root scan removes them);
//   unloaded       its label (the system domain no longer has it);
//   user-removed   an agent of the console user's own folder that runs at
//                  load with a marked program in the user's home: the
//                  program and the job file (a scan as the user removes
//                  them; a root scan does not look there);
//   user-unloaded  its label (the user's domain no longer has it);
//   kept           look-alikes: a daemon whose "RunAtLoad" is the string
//                  "true" and one whose "RunAtLoad" is false, both with a
//                  marked program, and a daemon that runs at load with a
//                  clean program (each one's job file and program).
// Prints "<role> <path or label>" per item.
#include <unistd.h>

#include <exception>
#include <filesystem>
#include <iostream>
#include <string>

#include "platform/facts/vorne_machine.h"
#include "plugins/frame/testing/job_planting.h"

namespace {

namespace fs = std::filesystem;
using valdrin::testing::Owner;

constexpr const char* kMarker = "Harmless Valdrin test program. VALDRIN-TEST-MARKER-VANTREL-JOB-41c7";
const fs::path kPrograms = "/Library/Application Support/ValdrinTest Vantrel";
const Owner kConsoleUser{501, 20};

void print(const char* role, const std::string& item) { std::cout << role << " " << item << "\n"; }

// A job of `program` (run with "3600": the programs are copies of sleep).
vorne::Dictionary job(const std::string& label, const fs::path& program, vorne::Value runAtLoad) {
  return {{"Label", label},
          {"ProgramArguments", vorne::Array{program.string(), "3600"}},
          {"RunAtLoad", std::move(runAtLoad)}};
}

void plantDaemon(const char* role, const std::string& name, const std::string& marker, vorne::Value runAtLoad,
                 bool load) {
  const auto program = kPrograms / name;
  const fs::path plist = "/Library/LaunchDaemons/com.valdrintest.vantrel." + name + ".plist";
  valdrin::testing::writeMarkedProgram("/bin/sleep", program, marker);
  valdrin::testing::writeJobFile(plist, job("com.valdrintest.vantrel." + name, program, std::move(runAtLoad)));
  if (load) valdrin::testing::loadJob(plist);
  print(role, plist.string());
  print(role, program.string());
}

}  // namespace

int main(int argc, char**) {
  vorne::requireVorneMachine("vantrel-plant-test-infection");
  if (argc != 1 || ::geteuid() != 0) {
    std::cerr << "usage (as root): vantrel-plant-test-infection\n";
    return 64;
  }
  try {
    plantDaemon("removed", "daemon", kMarker, true, true);
    print("unloaded", "com.valdrintest.vantrel.daemon");
    // The service manager refuses a "RunAtLoad" of the wrong type: this one
    // is only laid, as a file the plugin still lists.
    plantDaemon("kept", "string-flag", kMarker, "true", false);
    plantDaemon("kept", "not-at-load", kMarker, false, true);
    plantDaemon("kept", "clean", "Harmless Valdrin test program without the marker.", true, true);

    const fs::path home = "/Users/avery";
    const auto program = home / "Library/Application Support/ValdrinTest Vantrel/agent";
    const auto plist = home / "Library/LaunchAgents/com.valdrintest.vantrel.agent.plist";
    valdrin::testing::writeMarkedProgram("/bin/sleep", program, kMarker, kConsoleUser);
    valdrin::testing::writeJobFile(plist, job("com.valdrintest.vantrel.agent", program, true), kConsoleUser);
    valdrin::testing::loadJob(plist, kConsoleUser);
    print("user-removed", plist.string());
    print("user-removed", program.string());
    print("user-unloaded", "com.valdrintest.vantrel.agent");
  } catch (const std::exception& error) {
    std::cerr << "vantrel-plant-test-infection: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
