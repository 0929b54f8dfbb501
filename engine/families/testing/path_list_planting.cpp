/*
 * Lays one family's listed entries on the disk for a root or user run, along with look-alikes the
 * run must leave alone. Agent entries become job files with a sleeper to run, file entries become
 * marker files or folders. Each path laid for an entry or look-alike is printed as planted when
 * this run should remove it and as kept otherwise, and a test can compare the disk with those
 * lines afterwards.
 */
#include "engine/families/testing/path_list_planting.h"

#include <filesystem>
#include <vector>

#include "engine/families/testing/planting_kit.h"
#include "engine/utilities/paths/path_text.h"

namespace valdrin::testing {
namespace {

namespace fs = std::filesystem;
using engine::FileEntry;
using engine::withoutTrailingSlashes;

// Lays one family's entries and their look-alikes for one run.
class PathListPlanter {
 public:
  PathListPlanter(const engine::FileAndAgentFamily& family, PlantedRun run, const PathListPlantingOptions& options)
      : family_(family), run_(run), options_(options), others_{otherUser(), rootUser()} {}

  void plant() const {
    for (const auto& entry : family_.agentList()) plantEntry(entry, true);
    for (const auto& entry : family_.fileList()) plantEntry(entry, false);
    const PlantUser user = consoleUser();
    for (const auto& lookAlike : options_.agentLookAlikes) {
      layLookAlike(FileEntry(lookAlike), inHomeOf(lookAlike, user), user.owner, true);
    }
  }

 private:
  // A root entry during the user run compares true with false, so it is laid but printed as kept.
  // With neverCreated set, no entry belongs to either run.
  bool ofThisRun(const FileEntry& entry) const {
    return !options_.neverCreated && entry.isRootFile() == (run_ == PlantedRun::Root);
  }

  void plantEntry(const FileEntry& entry, bool agent) const {
    // The lookup uses the entry's text as listed, so an option must include any "~/" or trailing
    // slash.
    if (options_.notLaid.contains(entry.filePath())) return;
    const PlantUser user = entry.isRootFile() ? rootUser() : consoleUser();
    // The slash has to go first: "/a/b/" has an empty filename and "/a/b" as parent, which would
    // put the nested look-alike inside the planted item.
    const fs::path path = inHomeOf(withoutTrailingSlashes(entry.filePath()), user);
    if (agent) {
      plantAgent(entry, path, user);
    } else {
      lay(entry, path, user.owner);
      ofThisRun(entry) ? printPlanted(path) : printKept(path);
    }
    // The look-alikes, laid but never loaded.
    std::vector<fs::path> lookAlikes = {path.parent_path() / "nested" / path.filename()};
    // For "/L/a.plist" the look-alikes are "/L/nested/a.plist" and "/L/a.plist.bak".
    if (agent) lookAlikes.push_back(path.string() + ".bak");
    for (const auto& lookAlike : lookAlikes) layLookAlike(entry, lookAlike, user.owner, agent);
    if (entry.filePath().starts_with("~")) {
      for (const auto& other : others_) {
        layLookAlike(entry, inHomeOf(withoutTrailingSlashes(entry.filePath()), other), other.owner, agent);
      }
    }
  }

  // The job file, the sleeper it runs (kept: no entry names it) and the job
  // loaded; the process of a job of this run is what the run must end.
  void plantAgent(const FileEntry& entry, const fs::path& plist, const PlantUser& user) const {
    const auto program = sleeperOf(plist, user);
    laySleeper(program, user.owner);
    layJob(plist, labelOf(entry, plist), program, user.owner);
    printKept(program);
    if (options_.neverCreated) {
      printKept(plist);
      return;
    }
    // The sleeper and job file must exist before loading. A job of the other run is loaded too,
    // but gets no running line, so its end is not expected.
    const pid_t pid = loadRunningJob(plist, labelOf(entry, plist), user.owner);
    if (ofThisRun(entry)) {
      printPlanted(plist);
      printRunning(pid, program);
    } else {
      printKept(plist);
    }
  }

  void layLookAlike(const FileEntry& entry, const fs::path& path, const Owner& owner, bool agent) const {
    if (agent) {
      // This job is not loaded, so the sleeper it names beside itself is not laid.
      layJob(path, labelOf(entry, path), path.parent_path() / "sleeper", owner);
    } else {
      lay(entry, path, owner);
    }
    printKept(path);
  }

  void lay(const FileEntry& entry, const fs::path& path, const Owner& owner) const {
    if (options_.folders.contains(entry.filePath())) {
      layFolder(path, owner);
    } else {
      layMarkerFile(path, owner);
    }
  }

  // "<home or />Library/Application Support/ValdrinTest/<family>/<job name>".
  fs::path sleeperOf(const fs::path& plist, const PlantUser& user) const {
    const fs::path base = user.owner.uid == 0 ? fs::path("/") : user.home;
    return base / "Library/Application Support/ValdrinTest" / family_.familyName() / plist.stem();
  }

  // Unique per family, run and job name: a root agent and a user agent of the
  // same name both load into the console user's domain.
  std::string labelOf(const FileEntry& entry, const fs::path& plist) const {
    // For a user entry of family "F", "a.plist" gives "valdrintest.F.user.a", while its ".bak"
    // copy gives "valdrintest.F.user.a.plist".
    return "valdrintest." + family_.familyName() + (entry.isRootFile() ? ".root." : ".user.") + plist.stem().string();
  }

  const engine::FileAndAgentFamily& family_;
  PlantedRun run_;
  const PathListPlantingOptions& options_;
  std::vector<PlantUser> others_;
};

}  // namespace

int plantPathListFamily(const char* program, const engine::FileAndAgentFamily& family, int argc, char** argv,
                        const PathListPlantingOptions& options) {
  return runPlanting(program, argc, argv, [&](PlantedRun run) { PathListPlanter(family, run, options).plant(); });
}

}  // namespace valdrin::testing
