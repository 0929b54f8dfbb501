#include "plugins/Gorvash/testing/test_infection.h"

#include <cstdint>
#include <filesystem>
#include <stdexcept>

#include "platform/servio/testing/machine_servio.h"

namespace valdrin::testing {
namespace {

namespace fs = std::filesystem;
using Outcome = GorvashPlantedItem::Outcome;
using vorne::servio::testing::job;
using vorne::servio::testing::writeFile;
using vorne::servio::testing::writeJob;

// Our markers, as the plugin's rules look for them; assembled here so that
// this program's own file does not carry them whole.
std::string marker(const std::string& which) { return std::string("VALDRIN-TEST-") + "MARKER-GORVASH-" + which; }

const fs::path kPrograms = "/Library/Application Support/valdrintest-gorvash";
const fs::path kScripts = "/private/var/tmp";

// A script that carries the markers and then sleeps, so servio has a
// process to run for the job.
std::string jobProgram(const std::vector<std::string>& markers) {
  std::string text = "#!/bin/sh\n";
  for (const auto& each : markers) text += "# " + each + "\n";
  return text + "exec /bin/sleep 1000\n";
}

// A shell script of exactly `size` bytes, with the marker when given.
std::string scriptOfSize(std::size_t size, const std::string& markerText) {
  std::string text = "#!/bin/sh\n# " + (markerText.empty() ? std::string("plain maintenance script") : markerText) + "\n";
  if (text.size() + 1 > size) throw std::runtime_error("script size too small");
  text.append(size - text.size() - 1, '#');
  return text + "\n";
}

}  // namespace

std::string outcomeText(Outcome outcome) {
  switch (outcome) {
    case Outcome::Removed: return "removed";
    case Outcome::Reported: return "reported";
    case Outcome::Kept: return "kept";
  }
  return "kept";
}

std::vector<GorvashPlantedItem> plantGorvashTestInfection() {
  std::vector<GorvashPlantedItem> items;
  const auto addJob = [&](Outcome outcome, const std::string& label, const fs::path& program,
                          const std::vector<std::string>& markers, vorne::Dictionary more) {
    writeFile(program.string(), jobProgram(markers), 0755);
    const auto plist = "/Library/LaunchDaemons/" + label + ".plist";
    writeJob(plist, job(label, {program.string()}, std::move(more)));
    items.push_back({outcome, "job", label, plist, program.string()});
  };
  // A job whose program is a link: the link is read through to the marked
  // script it names, which goes with it.
  const auto addLinkedJob = [&](Outcome outcome, const std::string& label, const fs::path& link,
                                const fs::path& target, const std::vector<std::string>& markers) {
    writeFile(target.string(), jobProgram(markers), 0755);
    fs::create_directories(link.parent_path());
    fs::create_symlink(target, link);
    const auto plist = "/Library/LaunchDaemons/" + label + ".plist";
    writeJob(plist, job(label, {link.string()}, {}));
    items.push_back({outcome, "job", label, plist, link.string()});
    items.push_back({outcome, "target", target.string(), "", ""});
  };
  const auto addScript = [&](Outcome outcome, const fs::path& path, std::size_t size, const std::string& markerText) {
    writeFile(path.string(), scriptOfSize(size, markerText), 0644);
    items.push_back({outcome, "file", path.string(), "", ""});
  };
  const vorne::Value interval(static_cast<std::int64_t>(3600));
  const vorne::Value watched(vorne::Array{vorne::Value("/tmp/valdrintest-gorvash-watched")});

  // Found by its property list (a ".app" label, an interval, watched paths)
  // and rule A; the same without watched paths stays.
  addJob(Outcome::Removed, "org.valdrintest.gorvash.Watcher.app", kPrograms / "watcher", {marker("JOB-A")},
         {{"StartInterval", interval}, {"WatchPaths", watched}});
  addJob(Outcome::Kept, "org.valdrintest.gorvash.Unwatched.app", kPrograms / "unwatched", {marker("JOB-A")},
         {{"StartInterval", interval}});
  // Found by its program's path, whose last name repeats the folder's, and
  // rule A; a last name that differs stays.
  addJob(Outcome::Removed, "org.valdrintest.gorvash.named",
         "/var/root/Library/Application Support/com.Valdrinzq/Valdrinzq", {marker("JOB-A")}, {});
  addJob(Outcome::Kept, "org.valdrintest.gorvash.misnamed",
         "/var/root/Library/Application Support/com.Valdrinzr/Valdrinzx", {marker("JOB-A")}, {});
  // Rules C and D: removed; rule C alone: only reported.
  addJob(Outcome::Removed, "org.valdrintest.gorvash.both", kPrograms / "both", {marker("JOB-C"), marker("JOB-D")}, {});
  addJob(Outcome::Reported, "org.valdrintest.gorvash.conly", kPrograms / "conly", {marker("JOB-C")}, {});
  addLinkedJob(Outcome::Removed, "org.valdrintest.gorvash.linked", kPrograms / "linked",
               "/Users/Shared/.valdrintest-gorvash/linked-real", {marker("JOB-C"), marker("JOB-D")});

  // Scripts directly in the folder, ending exactly in ".sh", of 100,000
  // bytes or more, matching rule B.
  addScript(Outcome::Removed, kScripts / "valdrintest-gorvash-large.sh", 100000, marker("SCRIPT-B"));
  addScript(Outcome::Kept, kScripts / "valdrintest-gorvash-short.sh", 99999, marker("SCRIPT-B"));
  addScript(Outcome::Kept, kScripts / "valdrintest-gorvash-upper.SH", 100000, marker("SCRIPT-B"));
  addScript(Outcome::Kept, kScripts / "valdrintest-gorvash-folder" / "nested.sh", 100000, marker("SCRIPT-B"));
  addScript(Outcome::Kept, kScripts / "valdrintest-gorvash-plain.sh", 100000, "");
  addScript(Outcome::Kept, kScripts / "valdrintest-gorvash-large.sh.old", 100000, marker("SCRIPT-B"));
  return items;
}

}  // namespace valdrin::testing
