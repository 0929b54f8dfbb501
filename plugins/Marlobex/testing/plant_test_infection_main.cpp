// marlobex-plant-test-infection: lays Marlobex's test infection into a Vorne
// machine: a daemon job whose ad hoc signed program is then revoked, and a
// look-alike daemon whose ad hoc signed program is not. Prints
// "<role> <label> <job file> <program>" per job; servio loads the jobs when
// it starts (tools/vorne-sandbox --boot). For example:
//   tools/vorne-sandbox --boot -- sh -c 'build/.../marlobex-plant-test-infection && ...'
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <exception>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/facts/vorne_machine.h"
#include "platform/servio/testing/machine_servio.h"

extern char** environ;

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

// Adds every code-directory hash of the program to the machine's revocation list.
void revoke(const fs::path& program) {
  std::string tool = VORNE_CODESIGN_TOOL, verb = "revoke", path = program.string();
  char* argv[] = {tool.data(), verb.data(), path.data(), nullptr};
  pid_t pid = -1;
  int status = 0;
  if (::posix_spawn(&pid, tool.c_str(), nullptr, nullptr, argv, environ) != 0 || ::waitpid(pid, &status, 0) != pid ||
      !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error("cannot revoke " + path);
  }
}

}  // namespace

int main(int argc, char**) {
  vorne::requireVorneMachine("marlobex-plant-test-infection");
  if (argc != 1 || ::geteuid() != 0) {
    std::cerr << "usage (as root): marlobex-plant-test-infection\n";
    return 64;
  }
  const std::vector<Planted> jobs = {
      {"revoked", MARLOBEX_TEST_HELPER, "com.example.marlobex.updater",
       "/Library/Application Support/.marlobex/marlobex-updater"},
      {"lookalike", MARLOBEX_TEST_HELPER_LOOKALIKE, "com.example.marlobex-lookalike.helper",
       "/Library/Application Support/.marlobex-lookalike/helper"},
  };
  try {
    for (const auto& planted : jobs) {
      installProgram(planted.source, planted.program);
      const auto file = "/Library/LaunchDaemons/" + planted.label + ".plist";
      writeJob(file, job(planted.label, {planted.program.string()}, {{"RunAtLoad", vorne::Value(true)}}));
      std::cout << planted.role << " " << planted.label << " " << file << " " << planted.program.string() << "\n";
    }
    revoke(jobs[0].program);
  } catch (const std::exception& error) {
    std::cerr << "marlobex-plant-test-infection: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
