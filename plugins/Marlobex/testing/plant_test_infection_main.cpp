// marlobex-plant-test-infection: lays Marlobex's test infection into a Vorne
// machine: a daemon job whose ad hoc signed program is then revoked, and a
// look-alike daemon whose ad hoc signed program is not revoked. With
// --revoked-certificate also one whose program is properly signed by the test
// PKI's foreign signer, made an anchor of the machine, whose certificate and
// code are then revoked (a signature that no longer validates is no better
// than none);
// that changes what every foreign-signed program of the machine is, so only
// Marlobex's own test asks for it. Prints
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

const fs::path kPki = VALDRIN_TEST_PKI_DIR;

// Adds to the machine's revocation list: every code-directory hash of the
// program (`what` a path), or a certificate ("--certificate", PEM file).
void revoke(std::vector<std::string> what) {
  std::vector<std::string> arguments = {VORNE_CODESIGN_TOOL, "revoke"};
  arguments.insert(arguments.end(), what.begin(), what.end());
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  int status = 0;
  if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0 || ::waitpid(pid, &status, 0) != pid ||
      !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error("cannot revoke " + what.back());
  }
}

// The test PKI's foreign root becomes one of this machine's anchors, so the
// foreign signer's programs are properly signed here.
void trustForeignSigner() {
  const fs::path anchors = "/System/Library/CodeSigning/anchors";
  fs::create_directories(anchors);
  fs::copy_file(kPki / "foreign-root.pem", anchors / "valdrintest-foreign-root.pem",
                fs::copy_options::overwrite_existing);
  fs::permissions(anchors / "valdrintest-foreign-root.pem",
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
}

}  // namespace

int main(int argc, char** argv) {
  vorne::requireVorneMachine("marlobex-plant-test-infection");
  const bool revokedCertificate = argc == 2 && std::string(argv[1]) == "--revoked-certificate";
  if ((argc != 1 && !revokedCertificate) || ::geteuid() != 0) {
    std::cerr << "usage (as root): marlobex-plant-test-infection [--revoked-certificate]\n";
    return 64;
  }
  std::vector<Planted> jobs = {
      {"revoked", MARLOBEX_TEST_HELPER, "com.example.marlobex.updater",
       "/Library/Application Support/.marlobex/marlobex-updater"},
      {"lookalike", MARLOBEX_TEST_HELPER_LOOKALIKE, "com.example.marlobex-lookalike.helper",
       "/Library/Application Support/.marlobex-lookalike/helper"},
  };
  if (revokedCertificate) {
    jobs.push_back({"revoked-certificate", MARLOBEX_TEST_HELPER_FOREIGN, "com.example.marlobex.agent",
                    "/Library/Application Support/.marlobex/marlobex-agent"});
  }
  try {
    if (revokedCertificate) trustForeignSigner();
    for (const auto& planted : jobs) {
      installProgram(planted.source, planted.program);
      const auto file = "/Library/LaunchDaemons/" + planted.label + ".plist";
      writeJob(file, job(planted.label, {planted.program.string()}, {{"RunAtLoad", vorne::Value(true)}}));
      std::cout << planted.role << " " << planted.label << " " << file << " " << planted.program.string() << "\n";
    }
    revoke({jobs[0].program.string()});
    if (revokedCertificate) {
      // Its certificate and its code both revoked since it was signed: the
      // signature no longer validates, and its hashes answer revoked.
      revoke({"--certificate", (kPki / "foreign-leaf.pem").string()});
      revoke({jobs[2].program.string()});
    }
  } catch (const std::exception& error) {
    std::cerr << "marlobex-plant-test-infection: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
