// hollarn-plant-test-infection: lays Hollarn's test infection into a Vorne
// machine and leaves it running, each process in a session of its own:
//   marked            code carrying the rule's marker, in the program and in
//                     code memory no file backs (reported once);
//   marked-libraries  the same program with the four libraries loaded
//                     (reported by the memory scan and by the library record);
//   libraries         no marker, the four libraries loaded (reported);
//   three-libraries   no marker, three of the four loaded (kept quiet);
//   platform          marked code, platform-signed (not scanned);
//   notarised         marked code, maker-signed and notarised (not scanned);
//   symbol-daemon-impostor  marked code under the symbol-resolution
//                     daemon's name, outside its system path (reported);
//   data              the marker in read-only data only (not code).
// The four libraries go to the paths of the plugin's table. Prints
// "<role> <pid> <program>" per process once each has started.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/codesign/codesign.h"
#include "platform/facts/vorne_machine.h"
#include "platform/process/system_daemons.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

const std::vector<std::string> kLibraries = {HOLLARN_LIBRARY_1, HOLLARN_LIBRARY_2, HOLLARN_LIBRARY_3,
                                             HOLLARN_LIBRARY_4};
const std::vector<std::string> kBuiltLibraries = {HOLLARN_TEST_LIBRARY_1, HOLLARN_TEST_LIBRARY_2,
                                                  HOLLARN_TEST_LIBRARY_3, HOLLARN_TEST_LIBRARY_4};
const fs::path kFolder = "/Users/Shared/.hollarn";

struct Planted {
  std::string role;
  std::string source;
  fs::path program;
  std::vector<std::string> libraries;
};

void copyFile(const fs::path& source, const fs::path& destination) {
  fs::create_directories(destination.parent_path());
  fs::copy_file(source, destination, fs::copy_options::overwrite_existing);
  fs::permissions(destination, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec);
}

std::shared_ptr<vorne::SigningIdentity> notary() {
  const fs::path pki = VALDRIN_TEST_PKI_DIR;
  std::string diagnostic;
  auto identity = vorne::SigningIdentity::fromPemFiles(pki / "notary.key", pki / "notary.pem", fs::path(), &diagnostic);
  if (!identity) throw std::runtime_error("cannot read the test notary: " + diagnostic);
  return identity;
}

// The program was signed by the maker at build time; its copy gets a ticket.
void notarise(const fs::path& program) {
  std::shared_ptr<vorne::StaticCode> code;
  vorne::SigningInformation information;
  if (vorne::StaticCode::create(program, "", code) != vorne::kStatusSuccess ||
      code->copySigningInformation(information) != vorne::kStatusSuccess || !information.uniqueCdHash) {
    throw std::runtime_error("cannot read the signature of " + program.string());
  }
  if (vorne::notarize(*information.uniqueCdHash, *notary()) != vorne::kStatusSuccess) {
    throw std::runtime_error("cannot notarise " + program.string());
  }
}

// Waits for the helper's "ready", which it writes once its libraries are
// loaded and its code is in place.
void awaitReady(int output, const std::string& role) {
  std::string seen;
  char buffer[64];
  pollfd watched{output, POLLIN, 0};
  while (seen.find('\n') == std::string::npos) {
    const int ready = ::poll(&watched, 1, 30000);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) throw std::runtime_error("the " + role + " process did not start in time");
    const ssize_t got = ::read(output, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) throw std::runtime_error("the " + role + " process ended before it was ready");
    seen.append(buffer, static_cast<std::size_t>(got));
  }
  if (seen != "ready\n") throw std::runtime_error("the " + role + " process answered " + seen);
}

pid_t start(const Planted& planted) {
  int pipe[2];
  if (::pipe2(pipe, O_CLOEXEC) != 0) throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipe[1], STDOUT_FILENO);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  std::vector<std::string> arguments = {planted.program.string()};
  arguments.insert(arguments.end(), planted.libraries.begin(), planted.libraries.end());
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int failed = ::posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(pipe[1]);
  if (failed != 0) {
    ::close(pipe[0]);
    throw std::runtime_error("cannot start " + arguments[0] + ": " + std::strerror(failed));
  }
  try {
    awaitReady(pipe[0], planted.role);
  } catch (...) {
    ::close(pipe[0]);
    throw;
  }
  ::close(pipe[0]);
  return pid;
}

}  // namespace

int main(int argc, char**) {
  vorne::requireVorneMachine("hollarn-plant-test-infection");
  if (argc != 1 || ::geteuid() != 0) {
    std::cerr << "usage (as root): hollarn-plant-test-infection\n";
    return 64;
  }
  const std::vector<std::string> threeLibraries(kLibraries.begin(), kLibraries.begin() + 3);
  const std::vector<Planted> processes = {
      {"marked", HOLLARN_TEST_HELPER, kFolder / "hollarnd", {}},
      {"marked-libraries", HOLLARN_TEST_HELPER, "/Library/Application-Support/Hollarn/hollarn-agent", kLibraries},
      {"libraries", HOLLARN_TEST_LOADER, kFolder / "hollarn-loader", kLibraries},
      {"three-libraries", HOLLARN_TEST_LOADER, kFolder / "hollarn-partial", threeLibraries},
      {"platform", HOLLARN_TEST_HELPER_PLATFORM, kFolder / "hollarn-platform", {}},
      {"notarised", HOLLARN_TEST_HELPER_SIGNED, kFolder / "hollarn-notarised", {}},
      {"symbol-daemon-impostor", HOLLARN_TEST_HELPER, kFolder / vorne::kSymbolResolutionDaemonName, {}},
      {"data", HOLLARN_TEST_HELPER_DATA, kFolder / "hollarn-data", {}},
  };
  try {
    for (std::size_t i = 0; i < kLibraries.size(); ++i) copyFile(kBuiltLibraries[i], kLibraries[i]);
    for (const auto& planted : processes) {
      copyFile(planted.source, planted.program);
      if (planted.role == "notarised") notarise(planted.program);
    }
    for (const auto& planted : processes) {
      std::cout << planted.role << " " << start(planted) << " " << planted.program.string() << std::endl;
    }
  } catch (const std::exception& error) {
    std::cerr << "hollarn-plant-test-infection: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
