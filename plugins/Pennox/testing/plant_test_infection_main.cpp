// pennox-plant-test-infection [a] [upd] [c] [d]: lays Pennox's test
// infection into a Vorne machine (as root; all four variants when none is
// named): per variant the property lists that name the installation, the
// installation's own property list, the family folder, the daemon executable
// (a copy of /bin/sleep) and a daemon job in /Library/LaunchDaemons that runs
// it at load; variant A UPD adds its two run scripts, variant D its extra
// file. Servio loads the jobs when it starts. Prints "removed <path>" for
// each item the scan must remove, "job <label> <job file> <program>" for each
// job, and "kept <path>" for variant A's naming list when A UPD (which
// deletes it) is not planted.
#include <unistd.h>

#include <exception>
#include <filesystem>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include "platform/facts/vorne_machine.h"
#include "platform/servio/testing/machine_servio.h"
#include "platform/values/plist_io.h"
#include "plugins/Pennox/pennox_layout.h"

namespace {

namespace fs = std::filesystem;
using vorne::servio::testing::installProgram;
using vorne::servio::testing::job;
using vorne::servio::testing::writeFile;
using vorne::servio::testing::writeJob;

const std::string kNameA = "pennoxa";
const std::string kNameUpd = "pennoxupd";
const std::string kNameC = "pennoxc";
const std::string kKeyStem = "pennoxd";

std::string plist(const vorne::Dictionary& values) { return vorne::writeXmlPropertyList(vorne::Value(values)); }

void removed(const std::string& path) { std::cout << "removed " << path << "\n"; }

void file(const std::string& path, const std::string& bytes) {
  writeFile(path, bytes);
  removed(path);
}

// The family folder with one file inside.
void familyFolder(const std::string& path) {
  fs::create_directories(path);
  writeFile(path + "/settings.dat", "pennox test data\n");
  removed(path);
}

// The executable and the daemon job that runs it at load.
void daemon(const std::string& label, const std::string& program) {
  installProgram("/bin/sleep", program);
  removed(program);
  const auto jobFile = "/Library/LaunchDaemons/" + label + ".plist";
  writeJob(jobFile, job(label, {program, "100000"}, {{"RunAtLoad", vorne::Value(true)}}));
  std::cout << "job " << label << " " << jobFile << " " << program << "\n";
}

}  // namespace

int main(int argc, char** argv) {
  vorne::requireVorneMachine("pennox-plant-test-infection");
  std::set<std::string> variants(argv + 1, argv + argc);
  const std::set<std::string> known = {"a", "upd", "c", "d"};
  bool usable = ::geteuid() == 0;
  for (const auto& variant : variants) usable = usable && known.contains(variant);
  if (!usable) {
    std::cerr << "usage (as root): pennox-plant-test-infection [a] [upd] [c] [d]\n";
    return 64;
  }
  if (variants.empty()) variants = known;
  const auto& layout = valdrin::PennoxLayout::fromTable();
  try {
    if (variants.contains("a") || variants.contains("upd")) {
      vorne::Dictionary naming;
      if (variants.contains("a")) {
        naming["name"] = vorne::Value(kNameA);
        naming["user_id"] = vorne::Value(std::string("501"));
      }
      if (variants.contains("upd")) naming["name_upd"] = vorne::Value(kNameUpd);
      writeFile(layout.searchLocation, plist(naming));
      std::cout << (variants.contains("upd") ? "removed " : "kept ") << layout.searchLocation << "\n";
    }
    if (variants.contains("a")) {
      file(layout.installationPlist(kNameA), plist({{"variant", vorne::Value(std::string("A"))}}));
      familyFolder(layout.familyFolder(kNameA));
      daemon("com.example.pennox.a", layout.daemonExecutable(kNameA, layout.daemonExecutableSuffixA));
    }
    if (variants.contains("upd")) {
      file(layout.installationPlist(kNameUpd), plist({{"variant", vorne::Value(std::string("A UPD"))}}));
      familyFolder(layout.familyFolder(kNameUpd));
      file(layout.runScript1, "#!/bin/sh\nexit 0\n");
      file(layout.runScript2, "#!/bin/sh\nexit 0\n");
      daemon("com.example.pennox.upd", layout.daemonExecutable(kNameUpd, ".plist"));
    }
    if (variants.contains("c")) {
      writeFile(layout.searchLocationC, plist({{"name", vorne::Value(kNameC)}}));
      removed(layout.searchLocationC);
      file(layout.installationPlist(kNameC), plist({{"variant", vorne::Value(std::string("C"))}}));
      familyFolder(layout.familyFolder(kNameC));
      daemon("com.example.pennox.c", layout.daemonExecutable(kNameC, layout.daemonExecutableSuffixC));
    }
    if (variants.contains("d")) {
      const auto key = kKeyStem + layout.keyMarker;
      file(layout.plistFolder + "com." + key + ".plist",
           plist({{"dist_channel_id", vorne::Value(std::string("pennox-test-channel"))}}));
      familyFolder(layout.familyFolder(key));
      file(layout.extraFilePrefix + key + layout.extraFileSuffix, "pennox test state\n");
      daemon("com.example.pennox.d", layout.daemonExecutable(key, ".plist"));
    }
  } catch (const std::exception& error) {
    std::cerr << "pennox-plant-test-infection: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
