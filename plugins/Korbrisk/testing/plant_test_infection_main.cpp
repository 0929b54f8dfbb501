// korbrisk-plant-test-infection [--start]: lays Korbrisk's test infection
// into a Vorne machine: the maker-signed helper and the foreign-signed one
// (whose hashes the plugin's table holds) where the family keeps its
// programs, and an unsigned look-alike that must survive. Prints one line per
// program, "<role> <path>"; with --start it also starts each program
// (the maker-signed one twice) in a session of its own and leaves them
// running, "pid <n> <path>". For example:
//   tools/vorne-sandbox -- sh -c 'build/.../korbrisk-plant-test-infection --start && ...'
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <cstring>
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

struct Planted {
  const char* role;
  const char* source;
  fs::path destination;
  int starts;
};

pid_t startDetached(const fs::path& program) {
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  std::string path = program.string();
  char* argv[] = {path.data(), nullptr};
  pid_t pid = -1;
  const int failed = ::posix_spawn(&pid, path.c_str(), nullptr, &attributes, argv, environ);
  posix_spawnattr_destroy(&attributes);
  if (failed != 0) throw std::runtime_error("cannot start " + path + ": " + std::strerror(failed));
  return pid;
}

}  // namespace

int main(int argc, char** argv) {
  vorne::requireVorneMachine("korbrisk-plant-test-infection");
  const bool start = argc == 2 && std::string(argv[1]) == "--start";
  if ((argc == 2 && !start) || argc > 2 || ::geteuid() != 0) {
    std::cerr << "usage (as root): korbrisk-plant-test-infection [--start]\n";
    return 64;
  }
  const std::vector<Planted> programs = {
      {"maker", KORBRISK_TEST_HELPER, "/Library/Application Support/com.example.korbrisk/korbriskd", 2},
      {"foreign", KORBRISK_TEST_HELPER_FOREIGN, "/Users/Shared/.korbrisk/korbrisk-agent", 1},
      {"unsigned", KORBRISK_TEST_HELPER_UNSIGNED, "/usr/local/libexec/korbrisk-lookalike", 1},
  };
  try {
    for (const auto& program : programs) {
      installProgram(program.source, program.destination);
      std::cout << program.role << " " << program.destination.string() << "\n";
    }
    if (start) {
      for (const auto& program : programs) {
        for (int i = 0; i < program.starts; ++i) {
          std::cout << "pid " << startDetached(program.destination) << " " << program.destination.string() << "\n";
        }
      }
    }
  } catch (const std::exception& error) {
    std::cerr << "korbrisk-plant-test-infection: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
