// family5cb2646-plant-test-infection root|user: lays Family5cb2646's test
// infection: a system job and avery's job, each labelled "com.startup" with
// a "Program" naming a small script that holds the four fragments (in
// comments: the script only exits), and the two marker files, one a regular
// file and one a link to a system file (removed as a link, the file kept).
// The run's job and script and the markers are "planted", the other run's
// job and script "kept" (nothing is loaded: the jobs never start). Kept by
// both: a script ending in ".SH", a job with two arguments, and a job naming
// the right script without a label.
#include <unistd.h>

#include <string>

#include "engine/families/Family5cb2646/family5cb2646.h"
#include "engine/families/testing/planting_kit.h"

namespace {

using namespace valdrin::testing;
namespace fs = std::filesystem;
using vorne::Array;
using vorne::Dictionary;
using vorne::Value;
using Family = valdrin::engine::Family5cb2646;

// Every fragment sits in a comment; the script does nothing but exit.
std::string script() {
  std::string text = "#!/bin/bash\n# valdrin test stand-in of family5cb2646, harmless\n";
  for (const auto& pattern : Family::patterns()) text += "# " + std::string(pattern.begin(), pattern.end()) + "\n";
  return text + "exit 0\n";
}

void layJobFile(const fs::path& plist, const std::optional<std::string>& label, const fs::path& program,
                const std::vector<std::string>& arguments, const Owner& owner) {
  Dictionary job{{"Program", Value(program.string())}};
  if (label) job.emplace("Label", Value(*label));
  if (!arguments.empty()) {
    Array list;
    for (const auto& argument : arguments) list.emplace_back(argument);
    job.emplace("ProgramArguments", Value(list));
  }
  writeJobFile(plist, job, owner);
}

// The job, its script and the look-alikes in one domain; the job and script.
std::pair<fs::path, fs::path> layDomain(const fs::path& jobs, const fs::path& folder, const std::string& name,
                                        const Owner& owner) {
  const fs::path startup = folder / "startup.sh";
  writeOwnedFile(startup, script(), 0755, owner);
  const fs::path job = jobs / ("valdrintest.5cb2646." + name + ".plist");
  layJobFile(job, Family::kJobLabel, startup, {}, owner);
  const fs::path upper = folder / "startup.SH";
  writeOwnedFile(upper, script(), 0755, owner);
  const fs::path upperJob = jobs / ("valdrintest.5cb2646." + name + ".upper.plist");
  layJobFile(upperJob, Family::kJobLabel, upper, {}, owner);
  const fs::path twoArguments = jobs / ("valdrintest.5cb2646." + name + ".arguments.plist");
  layJobFile(twoArguments, Family::kJobLabel, startup, {startup.string(), "-x"}, owner);
  const fs::path noLabel = jobs / ("valdrintest.5cb2646." + name + ".nolabel.plist");
  layJobFile(noLabel, std::nullopt, startup, {}, owner);
  for (const auto& path : {upper, upperJob, twoArguments, noLabel}) printKept(path);
  return {job, startup};
}

void layLink(const fs::path& link, const fs::path& target, const Owner& owner) {
  fs::remove(link);
  if (::symlink(target.c_str(), link.c_str()) != 0 || ::lchown(link.c_str(), owner.uid, owner.gid) != 0)
    throw std::runtime_error("cannot lay the link " + link.string());
}

void plant(PlantedRun run) {
  const PlantUser root = rootUser();
  const PlantUser user = consoleUser();
  const bool rootRun = run == PlantedRun::Root;
  const auto [systemJob, systemScript] =
      layDomain("/Library/LaunchDaemons", "/Library/Application Support/valdrintest/5cb2646", "root", root.owner);
  const auto [userJob, userScript] = layDomain(user.home / "Library/LaunchAgents",
                                               user.home / "Library/Application Support/valdrintest/5cb2646", "user",
                                               user.owner);
  for (const auto& path : {systemJob, systemScript}) rootRun ? printPlanted(path) : printKept(path);
  for (const auto& path : {userJob, userScript}) rootRun ? printKept(path) : printPlanted(path);

  // The run removes what it may in the shared folders: the markers belong to
  // whoever the run is.
  const Owner& markerOwner = rootRun ? root.owner : user.owner;
  writeOwnedFile(Family::kMarkerFiles[0], markerText("family5cb2646 marker"), 0644, markerOwner);
  layLink(Family::kMarkerFiles[1], "/etc/hosts", markerOwner);
  printPlanted(Family::kMarkerFiles[0]);
  printPlanted(Family::kMarkerFiles[1]);
  printKept("/etc/hosts");
}

}  // namespace

int main(int argc, char** argv) { return runPlanting("family5cb2646-plant-test-infection", argc, argv, plant); }
