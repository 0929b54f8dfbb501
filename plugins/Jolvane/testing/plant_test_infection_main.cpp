// jolvane-plant-test-infection: lays Jolvane's test infection into a Vorne
// machine, as root, in the family's folder inside root's application-support
// folder (root runs the plugin):
//   removed   marked files the removing search finds, up to the size bound
//             and three levels below the folder's children, one of them also
//             found by the report-only search;
//   reported  files only the report-only search takes: a marked one past the
//             size bound, and one the removing search does not find;
//   kept      an unmarked file, a marked one four levels down, a link to a
//             marked file (never read through) and that file.
// Prints "<role> <path>" per item.
#include <unistd.h>

#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>

#include "platform/facts/accounts.h"
#include "platform/facts/vorne_machine.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kMarker = "Harmless Valdrin test file. VALDRIN-TEST-MARKER-JOLVANE-FILE-9a41\n";
constexpr const char* kPlain = "Harmless Valdrin test file without the marker.\n";
constexpr std::size_t kSizeBound = 20971520;

// `head` padded with newlines to `size` bytes (at least `head`).
void writeFile(const fs::path& path, const std::string& head, std::size_t size = 0) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << head;
  if (size > head.size()) out << std::string(size - head.size(), '\n');
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace

int main(int argc, char**) {
  vorne::requireVorneMachine("jolvane-plant-test-infection");
  if (argc != 1 || ::geteuid() != 0) {
    std::cerr << "usage (as root): jolvane-plant-test-infection\n";
    return 64;
  }
  try {
    const auto root = vorne::userWithID(0);
    if (!root) throw std::runtime_error("the machine has no root account");
    const fs::path folder = fs::path(root->home) / "Library/Application Support/.valdrintest-jolvane";
    const auto plant = [&](const char* role, const fs::path& path, const std::string& head, std::size_t size = 0) {
      writeFile(path, head, size);
      std::cout << role << " " << path.string() << "\n";
    };

    plant("removed", folder / "payload.jdat", kMarker);
    plant("removed", folder / "bound.jdat", kMarker, kSizeBound);
    plant("removed", folder / "l1/l2/deep.jdat", kMarker);
    plant("removed", folder / "state.jdat", kMarker);

    plant("reported", folder / "state-large.jdat", kMarker, kSizeBound + 1);
    plant("reported", folder / "state.cfg", kPlain);

    plant("kept", folder / "plain.jdat", kPlain);
    plant("kept", folder / "l1/l2/l3/deeper.jdat", kMarker);
    const auto target = fs::path(root->home) / "Library/jolvane-link-target";
    plant("kept", target, kMarker);
    fs::create_symlink(target, folder / "link.jdat");
    std::cout << "kept " << (folder / "link.jdat").string() << "\n";
  } catch (const std::exception& error) {
    std::cerr << "jolvane-plant-test-infection: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
