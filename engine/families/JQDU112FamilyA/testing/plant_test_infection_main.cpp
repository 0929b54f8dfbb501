// jqdu112familya-plant-test-infection root|user: lays JQDU112FamilyA's test
// infection for one run of the engine: loaded jobs whose programs are inert
// files laid out as the family's programs are (the 64-bit magic, a
// configuration block and its trailer at the end), and look-alikes that
// must stay: a file one byte too small, a length field of 4,096, and a
// program whose type is no executable's.
#include <cstdint>
#include <string>

#include "engine/core/jqdu112_removal/jqdu112_binary_remediation.h"
#include "engine/families/testing/planting_kit.h"
#include "engine/utilities/hashes/hashes.h"

namespace {

namespace fs = std::filesystem;
using namespace valdrin::testing;

constexpr const char* kProgram = "jqdu112familya-plant-test-infection";

// An inert file of `size` bytes: the magic, a marker text, zeros, the block,
// the length field and the trailer marker. It is no program of this machine.
std::string programImage(std::size_t size, const std::string& block, std::uint16_t lengthField) {
  std::string image("\xCF\xFA\xED\xFE", 4);
  image += markerText("an inert JQDU112 test program");
  std::string tail = block;
  tail += static_cast<char>(lengthField & 0xFF);
  tail += static_cast<char>(lengthField >> 8);
  tail += std::string("\xAA\xBB\xCC\xDD", 4);
  image.resize(size - tail.size(), '\0');
  return image + tail;
}

struct Item {
  const char* name;
  std::size_t size;
  std::string block;
  std::uint16_t lengthField;
  const char* programName;  // the program's file name
  bool detected;
};

// One job per item in `jobFolder`, its program in `programFolder`, owned and
// loaded as `user`.
void plant(const std::string& run, const fs::path& jobFolder, const fs::path& programFolder, const PlantUser& user,
           const std::vector<Item>& items) {
  for (const auto& item : items) {
    const fs::path program = programFolder / item.programName;
    const auto length = item.lengthField ? item.lengthField : static_cast<std::uint16_t>(item.block.size());
    const std::string image = programImage(item.size, item.block, length);
    writeOwnedFile(program, image, 0755, user.owner);
    const std::string label = std::string("valdrintest.JQDU112FamilyA.") + run + "." + item.name;
    const fs::path plist = jobFolder / (label + ".plist");
    writeJobFile(plist, {{"Label", label}, {"ProgramArguments", vorne::Array{program.string(), "--inert"}}},
                 user.owner);
    loadIdleJob(plist, label, user.owner);
    if (item.detected) {
      printPlanted(program);
      printPlanted(plist);
      printDetected(program);
      printDetected(plist);
      // The fingerprint: the program's digest, the block's and, as the block
      // is none of the known ones, the block itself.
      const vorne::Data block(item.block.begin(), item.block.end());
      printRecorded(valdrin::engine::JQDU112BinaryRemediation::flattenedPath(program.string()) + ":" +
                    valdrin::engine::sha256Hex(vorne::Data(image.begin(), image.end())) + ":" +
                    valdrin::engine::sha256Hex(block) + ":" + valdrin::engine::hexString(block));
    } else {
      printKept(program);
      printKept(plist);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  return runPlanting(kProgram, argc, argv, [](PlantedRun run) {
    const std::vector<Item> items = {
        {"first", 60000, "valdrin-test-configuration-one", 0, "first-helper", true},
        {"second", 10485759, "valdrin-test-configuration-two", 0, "second-helper", true},
        {"one-byte-small", 51200, "valdrin-test-configuration-one", 0, "small-helper", false},
        {"length-4096", 60000, "valdrin-test-configuration-one", 4096, "long-helper", false},
        {"not-executable", 60000, "valdrin-test-configuration-one", 0, "settings.json", false},
    };
    if (run == PlantedRun::Root) {
      plant("root", "/Library/LaunchDaemons", "/Library/ValdrinTest/JQDU112FamilyA", rootUser(),
            {items[0], items[2], items[3], items[4]});
      plant("root", "/Library/LaunchAgents", "/Library/ValdrinTest/JQDU112FamilyA", rootUser(), {items[1]});
    } else {
      const PlantUser user = consoleUser();
      plant("user", user.home / "Library/LaunchAgents",
            user.home / "Library/Application Support/ValdrinTest/JQDU112FamilyA", user, items);
    }
  });
}
