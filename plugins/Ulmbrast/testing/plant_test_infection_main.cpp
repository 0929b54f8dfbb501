// ulmbrast-plant-test-infection: lays Ulmbrast's test infection into a Vorne
// machine, as root:
//   - a registered application whose archive carries both rules' markers
//     (the application goes with its archive);
//   - two registered look-alikes: one whose archive is plain, one without
//     a resources folder;
//   - stray archives the metadata index finds: a marked one of root's, a
//     link of root's named like an archive to a marked file (the link goes,
//     the file stays), and a marked one of the console user's, which only
//     the user's own scan looks at;
//   - a marked file of another name, which no scan looks at.
// Prints "<role> <path>": "removed" for what a root scan removes,
// "user-removed" for what the console user's scan removes, "kept" for what
// stays.
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>

#include "platform/facts/accounts.h"
#include "platform/facts/console_user.h"
#include "platform/facts/vorne_machine.h"
#include "plugins/Ulmbrast/ulmbrast_plugin.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kMarked =
    "Harmless Valdrin test archive. VALDRIN-TEST-MARKER-ULMBRAST-LOADER-7d31 VALDRIN-TEST-MARKER-ULMBRAST-BEACON-2a9f\n";
constexpr const char* kPlain = "Harmless Valdrin test archive without a marker.\n";

void own(const fs::path& path, uid_t uid, gid_t gid) {
  if (::lchown(path.c_str(), uid, gid) != 0) {
    throw std::runtime_error("cannot set the owner of " + path.string() + ": " + std::strerror(errno));
  }
}

void writeFile(const fs::path& path, const std::string& content, uid_t uid, gid_t gid) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
  if (!fs::is_regular_file(path)) throw std::runtime_error("cannot write " + path.string());
  own(path, uid, gid);
}

fs::path application(const std::string& name, const char* archive, bool resources) {
  const fs::path bundle = "/Applications/" + name + ".app";
  writeFile(bundle / "Contents/Info.plist",
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
            "<key>CFBundleIdentifier</key><string>com.valdrintest." + name + "</string></dict></plist>\n",
            0, 0);
  if (resources) {
    writeFile(bundle / "Contents/Resources" / valdrin::ulmbrastArchiveName(), archive ? archive : kPlain, 0, 0);
  }
  const pid_t child = ::fork();
  if (child == 0) {
    ::execl(VORNE_APPS_TOOL, VORNE_APPS_TOOL, "register", bundle.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error("cannot register " + bundle.string());
  }
  return bundle;
}

}  // namespace

int main(int argc, char**) {
  vorne::requireVorneMachine("ulmbrast-plant-test-infection");
  if (argc != 1 || ::geteuid() != 0) {
    std::cerr << "usage (as root): ulmbrast-plant-test-infection\n";
    return 64;
  }
  try {
    const auto console = vorne::userNamed(vorne::consoleUserName().value_or(""));
    if (!console) throw std::runtime_error("the machine has no console user");
    const auto& archive = valdrin::ulmbrastArchiveName();

    const auto infected = application("UlmbrastTest", kMarked, true);
    std::cout << "removed " << infected.string() << "\n";
    std::cout << "kept " << application("UlmbrastPlain", nullptr, true).string() << "\n";
    std::cout << "kept " << application("UlmbrastBare", nullptr, false).string() << "\n";

    const fs::path rootStray = "/Library/Application Support/.valdrintest-ulmbrast/" + archive;
    writeFile(rootStray, kMarked, 0, 0);
    std::cout << "removed " << rootStray.string() << "\n";

    const fs::path target = "/Users/Shared/.valdrintest-ulmbrast-link-target";
    writeFile(target, kMarked, 0, 0);
    const fs::path link = "/Library/Application Support/.valdrintest-ulmbrast-link/" + archive;
    fs::create_directories(link.parent_path());
    fs::create_symlink(target, link);
    std::cout << "removed " << link.string() << "\n";
    std::cout << "kept " << target.string() << "\n";

    const auto userStray = fs::path(console->home) / "Library/Application Support/UlmbrastStray" / archive;
    writeFile(userStray, kMarked, console->uid, console->gid);
    own(userStray.parent_path(), console->uid, console->gid);
    std::cout << "user-removed " << userStray.string() << "\n";

    const fs::path otherName = "/Users/Shared/.valdrintest-ulmbrast-other.bin";
    writeFile(otherName, kMarked, 0, 0);
    std::cout << "kept " << otherName.string() << "\n";
  } catch (const std::exception& error) {
    std::cerr << "ulmbrast-plant-test-infection: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
