// sarnox-plant-test-infection: lays Sarnox's test infection into a booted
// Vorne machine, as root. It adds a second local user, "blair" (uid 502),
// beside the console user, and loads a marked agent into blair's own domain:
//   removed    the marked agent's program and job file (in blair's home);
//   unloaded   "<uid> <label>": blair's domain no longer has it;
//   reported   labels of agents only reported: the console user's agent
//              whose plist value matches, and blair's agent whose value is a
//              number but whose label matches;
//   kept       every file of the reported agents, and a clean agent's.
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

constexpr const char* kMarker = "Harmless Valdrin test program. VALDRIN-TEST-MARKER-SARNOX-AGENT-7d20";
constexpr const char* kPlain = "Harmless Valdrin test program without the marker.";
constexpr const char* kValueKey = "ValdrinTestSarnoxChannel";

void print(const std::string& role, const std::string& item) { std::cout << role << " " << item << "\n"; }

// An agent of `owner`'s own folder, its program a copy of sleep with
// `marker`; the paths of its job file and program.
std::pair<fs::path, fs::path> plantAgent(const fs::path& home, const Owner& owner, const std::string& label,
                                         const std::string& marker, vorne::Dictionary more = {}) {
  const auto program = home / "Library/Application Support/ValdrinTest Sarnox" / label;
  const auto plist = home / "Library/LaunchAgents" / (label + ".plist");
  valdrin::testing::writeMarkedProgram("/bin/sleep", program, marker, owner);
  more["Label"] = label;
  more["ProgramArguments"] = vorne::Array{program.string(), "3600"};
  more["RunAtLoad"] = true;
  valdrin::testing::writeJobFile(plist, more, owner);
  return {plist, program};
}

}  // namespace

int main(int argc, char**) {
  vorne::requireVorneMachine("sarnox-plant-test-infection");
  if (argc != 1 || ::geteuid() != 0) {
    std::cerr << "usage (as root): sarnox-plant-test-infection\n";
    return 64;
  }
  try {
    const Owner avery{501, 20};
    const auto blair = valdrin::testing::ensureLocalUser("blair", 502);
    const fs::path averyHome = "/Users/avery";
    const fs::path blairHome = "/Users/blair";

    const auto [markedPlist, markedProgram] = plantAgent(blairHome, blair, "com.valdrintest.sarnox.agent", kMarker);
    valdrin::testing::loadJob(markedPlist, blair);
    print("removed", markedPlist.string());
    print("removed", markedProgram.string());
    print("unloaded", std::to_string(blair.uid) + " com.valdrintest.sarnox.agent");

    const auto valued = plantAgent(averyHome, avery, "com.valdrintest.sarnox.valued", kPlain,
                                   {{kValueKey, "channel valdrintest-sarnox-beacon-5e1f"}});
    print("reported", "com.valdrintest.sarnox.valued");
    const auto labelled = plantAgent(blairHome, blair, "com.valdrintest-sarnox-beacon-77aa", kPlain, {{kValueKey, 7}});
    print("reported", "com.valdrintest-sarnox-beacon-77aa");
    const auto clean = plantAgent(averyHome, avery, "com.valdrintest.sarnox.clean", kPlain, {{kValueKey, "quiet"}});
    for (const auto& [plist, program] : {valued, labelled, clean}) {
      print("kept", plist.string());
      print("kept", program.string());
    }
  } catch (const std::exception& error) {
    std::cerr << "sarnox-plant-test-infection: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
