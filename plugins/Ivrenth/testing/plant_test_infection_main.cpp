// ivrenth-plant-test-infection [--unmarked-first]: lays Ivrenth's test
// infection into a Vorne machine, as root:
//   - the family's file at its fixed place in root's home, carrying the
//     rule's marker (without it when --unmarked-first is given: it stays);
//   - files the family's metadata query finds by name: two with the marker
//     (in "/tmp", owned by the console user, and in the console user's
//     caches), which go; one without it and a link to a marked file, which
//     stay with the link's target;
//   - files at the two places removed whatever their content.
// Prints "removed <path>" or "kept <path>" per item.
#include <sys/stat.h>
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

namespace {

namespace fs = std::filesystem;

constexpr const char* kMarked = "Harmless Valdrin test file. VALDRIN-TEST-MARKER-IVRENTH-FILE-5c2e\n";
constexpr const char* kPlain = "Harmless Valdrin test file without the marker.\n";

void writeFile(const fs::path& path, const std::string& content, uid_t uid, gid_t gid) {
  fs::create_directories(path.parent_path());
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out) throw std::runtime_error("cannot write " + path.string());
  }
  if (::chown(path.c_str(), uid, gid) != 0) {
    throw std::runtime_error("cannot set the owner of " + path.string() + ": " + std::strerror(errno));
  }
}

}  // namespace

int main(int argc, char** argv) {
  vorne::requireVorneMachine("ivrenth-plant-test-infection");
  const bool unmarkedFirst = argc == 2 && std::string(argv[1]) == "--unmarked-first";
  if ((argc != 1 && !unmarkedFirst) || ::geteuid() != 0) {
    std::cerr << "usage (as root): ivrenth-plant-test-infection [--unmarked-first]\n";
    return 64;
  }
  try {
    const auto root = vorne::userWithID(0);
    const auto console = vorne::userNamed(vorne::consoleUserName().value_or(""));
    if (!root || !console) throw std::runtime_error("the machine has no root or no console user");
    const fs::path rootHome = root->home;
    const fs::path consoleHome = console->home;
    const auto plant = [&](const char* role, const fs::path& path, const char* content, uid_t uid, gid_t gid) {
      writeFile(path, content, uid, gid);
      std::cout << role << " " << path.string() << "\n";
    };

    const auto first = rootHome / "Library/Application Support/.valdrintest-ivrenth/ivrenth-agent";
    if (unmarkedFirst) {
      plant("kept", first, kPlain, 0, 0);
    } else {
      plant("removed", first, kMarked, 0, 0);
    }

    plant("removed", "/tmp/.valdrintest-ivrenth-drop", kMarked, console->uid, console->gid);
    plant("removed", consoleHome / "Library/Caches/.valdrintest-ivrenth-drop-cache", kMarked, console->uid,
          console->gid);
    plant("kept", "/Users/Shared/.valdrintest-ivrenth-drop", kPlain, console->uid, console->gid);
    // Found by name, but a link: its target is never read, so neither goes.
    plant("kept", "/Users/Shared/ivrenth-link-target", kMarked, console->uid, console->gid);
    const fs::path link = "/Users/Shared/.valdrintest-ivrenth-drop-link";
    fs::create_symlink("/Users/Shared/ivrenth-link-target", link);
    std::cout << "kept " << link.string() << "\n";

    plant("removed", rootHome / "Library/Preferences/com.valdrintest.ivrenth.plist", kPlain, 0, 0);
    plant("removed", rootHome / ".valdrintest-ivrenth-profile", kPlain, 0, 0);
  } catch (const std::exception& error) {
    std::cerr << "ivrenth-plant-test-infection: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
