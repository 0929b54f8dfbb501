// family7e46d59-plant-test-infection root|user: lays Family7e46d59's test
// infection: a system job whose label begins with the family's prefix,
// running an inert program, which the root run reports and keeps. A job
// holding the prefix further in its label, and a job with the prefix but
// without "KeepAlive", are not the family's: their programs are kept and
// not reported.
#include <filesystem>

#include "engine/families/Family7e46d59/family_7e46d59.h"
#include "engine/families/testing/planting_kit.h"
#include "engine/utilities/descrambler/descramble.h"

namespace {

using namespace valdrin::testing;
namespace fs = std::filesystem;
using vorne::Value;

void layLabelledJob(const std::string& label, const fs::path& program, bool keepAlive) {
  const Owner root = rootUser().owner;
  writeOwnedFile(program, markerText("family7e46d59 program stand-in"), 0644, root);
  vorne::Dictionary job{{"Label", Value(label)}, {"ProgramArguments", Value(vorne::Array{Value(program.string())})},
                        {"RunAtLoad", Value(false)}};
  if (keepAlive) job.emplace("KeepAlive", Value(false));
  writeJobFile("/Library/LaunchDaemons/" + label + ".plist", job, root);
}

void plant(PlantedRun run) {
  const auto plain = valdrin::engine::descrambleBytes(valdrin::engine::Family7e46d59(true).labelPrefix());
  const std::string prefix(plain.begin(), plain.end());
  const fs::path programs = "/Library/Application Support/ValdrinTest/7e46d59";
  layLabelledJob(prefix + "agent", programs / "agent", true);
  run == PlantedRun::Root ? printPlanted(programs / "agent") : printKept(programs / "agent");
  layLabelledJob("valdrintest." + prefix + "agent", programs / "further-in", true);
  printKept(programs / "further-in");
  layLabelledJob(prefix + "no-keep-alive", programs / "no-keep-alive", false);
  printKept(programs / "no-keep-alive");
}

}  // namespace

int main(int argc, char** argv) { return runPlanting("family7e46d59-plant-test-infection", argc, argv, plant); }
