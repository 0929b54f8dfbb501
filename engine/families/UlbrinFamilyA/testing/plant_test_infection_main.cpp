// ulbrinfamilya-plant-test-infection root|user: lays UlbrinFamilyA's test
// infection in avery's home: two confirmed pairs, which the user run removes
// (the root run keeps them), and two look-alikes every run keeps: a program
// without its plist and a plist naming its program in "~" form.
#include <filesystem>

#include "engine/families/UlbrinFamilyA/ulbrin_family_a.h"
#include "engine/families/testing/planting_kit.h"

namespace {

using namespace valdrin::testing;
namespace fs = std::filesystem;

void layAgent(const fs::path& plist, const std::string& program, const Owner& owner) {
  writeJobFile(plist,
               {{"Label", vorne::Value("valdrintest.ulbrin." + plist.stem().string())},
                {"ProgramArguments", vorne::Value(vorne::Array{vorne::Value(program)})}},
               owner);
}

void plant(PlantedRun run) {
  const valdrin::engine::UlbrinFamilyA family(false);
  const PlantUser user = consoleUser();
  const auto executable = [&](size_t row) { return inHomeOf(family.fileList()[row].filePath(), user); };
  const auto plist = [&](size_t row) { return inHomeOf(family.agentList()[row].filePath(), user); };
  const auto print = [&](const fs::path& path) { run == PlantedRun::User ? printPlanted(path) : printKept(path); };
  for (const size_t row : {0, 5}) {
    layMarkerFile(executable(row), user.owner);
    layAgent(plist(row), executable(row).string(), user.owner);
    print(executable(row));
    print(plist(row));
  }
  // A program alone, and a pair whose plist names the program as "~/...".
  layMarkerFile(executable(3), user.owner);
  fs::remove(plist(3));
  printKept(executable(3));
  layMarkerFile(executable(4), user.owner);
  layAgent(plist(4), family.fileList()[4].filePath(), user.owner);
  printKept(executable(4));
  printKept(plist(4));
}

}  // namespace

int main(int argc, char** argv) { return runPlanting("ulbrinfamilya-plant-test-infection", argc, argv, plant); }
