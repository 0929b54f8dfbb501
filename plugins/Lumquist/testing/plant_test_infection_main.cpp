// lumquist-plant-test-infection: lays Lumquist's test infection into a Vorne
// machine, as daemon jobs:
//   bundled   the marked program is the main executable of an application
//             bundle (job and bundle go);
//   helper    the marked program is a helper inside a bundle whose main
//             executable is another program (the job goes, the bundle stays);
//   suite-helper  the marked program is a helper inside a bundle whose main
//             executable is marked too (job and bundle go);
//   loose     the marked program lies in no bundle (the job goes, its
//             folder stays);
//   lookalike a bundle like the first whose program has no marker (kept).
// Prints "<role> <label> <job file> <program>" per job; servio loads the jobs
// when it starts (tools/vorne-sandbox --boot).
#include <unistd.h>

#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "platform/facts/vorne_machine.h"
#include "platform/servio/testing/machine_servio.h"
#include "platform/values/plist_io.h"

namespace {

namespace fs = std::filesystem;
using vorne::servio::testing::installProgram;
using vorne::servio::testing::job;
using vorne::servio::testing::writeJob;

struct Planted {
  const char* role;
  const char* source;
  std::string label;
  fs::path program;
};

// An application bundle whose Info.plist names `executable` its main one.
void writeBundleInfo(const fs::path& bundle, const std::string& executable) {
  fs::create_directories(bundle / "Contents");
  std::ofstream(bundle / "Contents/Info.plist", std::ios::binary)
      << vorne::writeXmlPropertyList(vorne::Value(vorne::Dictionary{
             {"CFBundleIdentifier", vorne::Value("com.example." + executable)},
             {"CFBundleExecutable", vorne::Value(executable)}}));
}

}  // namespace

int main(int argc, char**) {
  vorne::requireVorneMachine("lumquist-plant-test-infection");
  if (argc != 1 || ::geteuid() != 0) {
    std::cerr << "usage (as root): lumquist-plant-test-infection\n";
    return 64;
  }
  const std::vector<Planted> jobs = {
      {"bundled", LUMQUIST_TEST_HELPER, "com.example.lumquist.agent",
       "/Applications/Lumquist Sync.app/Contents/Vorne/LumquistSync"},
      {"helper", LUMQUIST_TEST_HELPER, "com.example.lumquist.helper",
       "/Applications/Lumquist Tools.app/Contents/Resources/lumquist-helper"},
      {"suite-helper", LUMQUIST_TEST_HELPER, "com.example.lumquist.suite-helper",
       "/Applications/Lumquist Suite.app/Contents/Resources/lumquist-agent"},
      {"loose", LUMQUIST_TEST_HELPER, "com.example.lumquist.loose",
       "/Library/Application Support/.lumquist/lumquistd"},
      {"lookalike", "/bin/sleep", "com.example.lumquist-lookalike.agent",
       "/Applications/Lumquist Lookalike.app/Contents/Vorne/LumquistLookalike"},
  };
  try {
    writeBundleInfo("/Applications/Lumquist Sync.app", "LumquistSync");
    writeBundleInfo("/Applications/Lumquist Tools.app", "LumquistTools");
    installProgram("/bin/sleep", "/Applications/Lumquist Tools.app/Contents/Vorne/LumquistTools");
    writeBundleInfo("/Applications/Lumquist Suite.app", "LumquistSuite");
    installProgram(LUMQUIST_TEST_HELPER, "/Applications/Lumquist Suite.app/Contents/Vorne/LumquistSuite");
    writeBundleInfo("/Applications/Lumquist Lookalike.app", "LumquistLookalike");
    for (const auto& planted : jobs) {
      installProgram(planted.source, planted.program);
      const auto jobFile = "/Library/LaunchDaemons/" + planted.label + ".plist";
      writeJob(jobFile, job(planted.label, {planted.program.string(), "100000"}, {{"RunAtLoad", vorne::Value(true)}}));
      std::cout << planted.role << " " << planted.label << " " << jobFile << " " << planted.program.string() << "\n";
    }
  } catch (const std::exception& error) {
    std::cerr << "lumquist-plant-test-infection: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
