// quelbin-plant-test-infection: lays Quelbin's test infection into a Vorne
// machine, as root, from the plugin's own lists:
//   - every listed file in place: a "~" path in root's home and again in the
//     console user's (owned by that user), the others once; folders of the
//     lists hold a file;
//   - root's listed launcher a link to a root file outside the lists, which
//     stays;
//   - two agents of each kind whose job files the lists name: in
//     "/Library/LaunchAgents" and in each home's LaunchAgents folder, their
//     program a listed file of the second list (or a file of their own);
//   - look-alikes: an agent whose job file is not listed, with its program,
//     and a file beside the listed ones.
// Prints "<role> <path>": "removed" for what a root scan removes,
// "user-removed" for what the console user's scan removes, "kept" for what
// stays.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <stdexcept>
#include <string>

#include "platform/facts/accounts.h"
#include "platform/facts/console_user.h"
#include "platform/facts/vorne_machine.h"
#include "platform/values/plist_io.h"
#include "plugins/Quelbin/quelbin_plugin.h"

namespace {

namespace fs = std::filesystem;

struct Owner {
  fs::path home;
  uid_t uid;
  gid_t gid;
  const char* role;
};

void own(const fs::path& path, const Owner& owner) {
  if (::lchown(path.c_str(), owner.uid, owner.gid) != 0) {
    throw std::runtime_error("cannot set the owner of " + path.string() + ": " + std::strerror(errno));
  }
}

// Makes the folders down to `path` (those under the home owned by its user).
void makeParents(const fs::path& path, const Owner& owner) {
  const auto parent = path.parent_path();
  if (fs::exists(parent)) return;
  makeParents(parent, owner);
  fs::create_directory(parent);
  if (parent.string().starts_with(owner.home.string() + "/")) own(parent, owner);
}

void writeFile(const fs::path& path, const std::string& content, const Owner& owner) {
  makeParents(path, owner);
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
  if (!fs::is_regular_file(path)) throw std::runtime_error("cannot write " + path.string());
  own(path, owner);
}

fs::path expanded(const std::string& listed, const Owner& owner) {
  return listed.starts_with("~/") ? owner.home / listed.substr(2) : fs::path(listed);
}

bool isFolderOfTheList(const std::string& listed, const std::vector<valdrin::QuelbinFile>& list) {
  for (const auto& other : list) {
    if (other.path.starts_with(listed + "/")) return true;
  }
  return false;
}

constexpr const char* kContent = "Harmless Valdrin test file of the Quelbin test infection.\n";

}  // namespace

int main(int argc, char**) {
  vorne::requireVorneMachine("quelbin-plant-test-infection");
  if (argc != 1 || ::geteuid() != 0) {
    std::cerr << "usage (as root): quelbin-plant-test-infection\n";
    return 64;
  }
  try {
    const auto root = vorne::userWithID(0);
    const auto console = vorne::userNamed(vorne::consoleUserName().value_or(""));
    if (!root || !console) throw std::runtime_error("the machine has no root or no console user");
    const Owner rootOwner{root->home, 0, 0, "removed"};
    const Owner userOwner{console->home, console->uid, console->gid, "user-removed"};
    std::set<fs::path> printed;
    const auto print = [&](const char* role, const fs::path& path) {
      if (printed.insert(path).second) std::cout << role << " " << path.string() << "\n";
    };

    // The file lists: a folder of a list is printed as such; its files go with it.
    for (const auto* list : {&valdrin::firstDeletionList(), &valdrin::secondDeletionList()}) {
      for (const auto& file : *list) {
        const bool inHome = file.path.starts_with("~/");
        for (const auto* owner : {&rootOwner, &userOwner}) {
          if (!inHome && owner != &rootOwner) continue;
          const auto path = expanded(file.path, *owner);
          if (isFolderOfTheList(file.path, *list)) {
            makeParents(path / "x", *owner);
          } else if (owner == &rootOwner && file.path == "~/.valdrintest-quelbin-launcher") {
            // Deleted as the link it is; its target stays.
            const fs::path target = "/Library/Preferences/valdrintest-quelbin-kept-target";
            writeFile(target, kContent, rootOwner);
            makeParents(path, *owner);
            fs::create_symlink(target, path);
            print("kept", target);
          } else {
            writeFile(path, kContent, *owner);
          }
          print(owner->role, path);
        }
      }
    }

    // Agents: the first two job files of each kind, programs from the second list.
    const auto& agents = valdrin::agentPlistList();
    int planted = 0;
    for (const auto& file : agents) {
      const bool inHome = file.path.starts_with("~/");
      const auto& owner = inHome ? userOwner : rootOwner;
      const auto number = planted++ % 9;
      if (number >= 2) continue;
      const auto plist = expanded(file.path, owner);
      const auto program = number == 0 ? expanded(inHome ? "~/.valdrintest-quelbin-agent"
                                                          : "/Users/Shared/.valdrintest-quelbin-daemon",
                                                 owner)
                                       : plist.parent_path() / (plist.stem().string() + "-program");
      writeFile(program, kContent, owner);
      ::chmod(program.c_str(), 0755);
      const auto label = plist.stem().string();
      vorne::Dictionary job{{"Label", vorne::Value(label)}, {"Program", vorne::Value(program.string())}};
      writeFile(plist, vorne::writeXmlPropertyList(vorne::Value(job)), owner);
      print(owner.role, plist);
      print(owner.role, program);
    }

    // Look-alikes.
    const fs::path otherPlist = "/Library/LaunchAgents/com.valdrintest.quelbin-lookalike.plist";
    const fs::path otherProgram = "/Users/Shared/.valdrintest-quelbin-lookalike";
    writeFile(otherProgram, kContent, rootOwner);
    vorne::Dictionary other{{"Label", vorne::Value("com.valdrintest.quelbin-lookalike")},
                            {"Program", vorne::Value(otherProgram.string())}};
    writeFile(otherPlist, vorne::writeXmlPropertyList(vorne::Value(other)), rootOwner);
    print("kept", otherPlist);
    print("kept", otherProgram);
    const auto beside = userOwner.home / "Library/Application Support/valdrintest-quelbin-lookalike";
    writeFile(beside, kContent, userOwner);
    print("kept", beside);
  } catch (const std::exception& error) {
    std::cerr << "quelbin-plant-test-infection: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
