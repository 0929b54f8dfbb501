// olvatch-plant-test-infection [--file-size N]: lays Olvatch's test
// infection into a Vorne machine: a daemon job whose program lies where the
// family keeps it and carries the rule's marker; two look-alike daemons, one
// at such a path without the marker and one with the marker elsewhere; and the
// family's file of N bytes (32 by default). Prints
// "<role> <label> <job file> <program>" per job and "file <path>"; servio
// loads the jobs when it starts (tools/vorne-sandbox --boot).
#include <unistd.h>

#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "platform/facts/vorne_machine.h"
#include "platform/servio/testing/machine_servio.h"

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

}  // namespace

int main(int argc, char** argv) {
  vorne::requireVorneMachine("olvatch-plant-test-infection");
  long fileSize = 32;
  if (argc == 3 && std::string(argv[1]) == "--file-size") {
    fileSize = std::stol(argv[2]);
  } else if (argc != 1 || ::geteuid() != 0) {
    std::cerr << "usage (as root): olvatch-plant-test-infection [--file-size N]\n";
    return 64;
  }
  const std::vector<Planted> jobs = {
      {"family", OLVATCH_TEST_HELPER, "com.example.olvatch.agent",
       "/Library/Application Support/.olvatch/olvatchd"},
      {"path-only", "/bin/sleep", "com.example.olvatch.sleeper", "/Library/Application Support/.olvatch/sleeper"},
      {"rule-only", OLVATCH_TEST_HELPER, "com.example.olvatch-elsewhere.agent",
       "/Library/Application Support/olvatch-elsewhere/olvatchd"},
  };
  const fs::path file = "/Users/Shared/.olvatch-state.dat";
  try {
    for (const auto& planted : jobs) {
      installProgram(planted.source, planted.program);
      const auto jobFile = "/Library/LaunchDaemons/" + planted.label + ".plist";
      writeJob(jobFile, job(planted.label, {planted.program.string(), "100000"}, {{"RunAtLoad", vorne::Value(true)}}));
      std::cout << planted.role << " " << planted.label << " " << jobFile << " " << planted.program.string() << "\n";
    }
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << std::string(static_cast<std::size_t>(fileSize), 'o');
    std::cout << "file " << file.string() << "\n";
  } catch (const std::exception& error) {
    std::cerr << "olvatch-plant-test-infection: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
