// familyb918164-plant-test-infection root|user: lays Familyb918164's test
// infection for the engine's root run (its user run finds nothing, so
// nothing is laid for it): loaded jobs whose property lists and programs
// carry the family's markers, one hit through each program test, a program
// naming a further executable (removed) and the excluded one (kept), and
// look-alikes that must stay: four of set D's six markers, a property list of
// 8,192 bytes, and a hit program outside the family's folders naming an
// executable.
#include <string>

#include "engine/families/Familyb918164/familyb918164.h"
#include "engine/families/testing/planting_kit.h"
#include "engine/utilities/descrambler/descramble.h"

namespace {

namespace fs = std::filesystem;
using namespace valdrin::testing;
using valdrin::engine::Familyb918164;
using valdrin::engine::FileSystemUtils::PatternList;

constexpr const char* kProgram = "familyb918164-plant-test-infection";
const Familyb918164 kFamily(true);

std::string text(const vorne::Data& bytes) { return {bytes.begin(), bytes.end()}; }

// The first `count` markers of a set, one per line.
std::string markers(const PatternList& set, std::size_t count = 99) {
  std::string lines;
  for (std::size_t i = 0; i < set.size() && i < count; ++i) lines += "# " + text(*set[i].asData()) + "\n";
  return lines;
}

std::string fromBytes(const vorne::Data& bytes) { return text(bytes); }

void layFile(const fs::path& path, const std::string& content, mode_t mode) {
  writeOwnedFile(path, content, mode, rootUser().owner);
}

// A daemon job of `arguments` whose property list carries `plistMarkers`
// (padded to `plistSize` bytes when given), loaded and not run at load.
fs::path layJob(const std::string& name, const vorne::Array& arguments, const PatternList& plistMarkers,
                std::size_t plistSize = 0) {
  const std::string label = "valdrintest.Familyb918164.root." + name;
  const fs::path plist = "/Library/LaunchDaemons/" + label + ".plist";
  std::string note = markers(plistMarkers) + markerText("a Familyb918164 test job");
  vorne::Dictionary job = {{"Label", label}, {"ProgramArguments", arguments}, {"RunAtLoad", false},
                           {"ValdrinTestNote", note}};
  writeJobFile(plist, job, rootUser().owner);
  if (plistSize > 0) {
    // Padded inside the note, so the file stays a job that loads.
    job["ValdrinTestNote"] = note + std::string(plistSize - fs::file_size(plist), ' ');
    writeJobFile(plist, job, rootUser().owner);
  }
  loadIdleJob(plist, label, rootUser().owner);
  return plist;
}

void plantRoot() {
  const std::string prefixA = fromBytes(kFamily.programPathPrefixA());
  const std::string prefixB = fromBytes(kFamily.programPathPrefixB());
  const std::string excluded = fromBytes(kFamily.excludedReferencedPath());
  const std::string header = fromBytes(kFamily.programHeader());
  const std::string alternate = text(valdrin::engine::descrambleBytes(kFamily.programPatternC1()));
  const std::string helperScript =
      "#!/bin/sh\n" + markers(kFamily.referencedSignatures()) + "# " + markerText("a named test executable") + "exit 0\n";
  const auto plistA = kFamily.plistSignaturesA();
  const auto plistB = kFamily.plistSignaturesB();

  // Test 4 (and 6) in the first folder: the program names a helper, removed,
  // and the excluded path, kept.
  const fs::path helper = prefixA + "helper";
  layFile(helper, helperScript, 0755);
  layFile(excluded, helperScript, 0755);
  const fs::path headerProgram = prefixA + "header-program";
  layFile(headerProgram,
          header + "vdtRunHelper " + helper.string() + "\nvdtRunHelper " + excluded + "\n" +
              markers(kFamily.programSignaturesB()) + "# " + markerText("a Familyb918164 test program"),
          0644);
  const auto headerJob = layJob("header", {headerProgram.string(), "--inert"}, plistA);
  printPlanted(headerProgram);
  printPlanted(helper);
  printKept(excluded);
  printPlanted(headerJob);

  // Test 5, the program as the job's second argument.
  const fs::path alternateProgram = prefixA + "alternate-program";
  layFile(alternateProgram, alternate + "\n" + markers(kFamily.programSignaturesC()) + "# " + markerText("a test program"),
          0644);
  printPlanted(alternateProgram);
  printPlanted(layJob("alternate", {"/bin/sh", alternateProgram.string()}, plistB));

  // Test 7 in the second folder: an executable with no header, so nothing it
  // names is looked for.
  const fs::path executable = prefixB + "executable-program";
  layFile(executable, "#!/bin/sh\n" + markers(kFamily.executableSignatures()) + "# " + markerText("a test executable") +
                          "exit 0\n",
          0755);
  printPlanted(executable);
  printPlanted(layJob("executable", {executable.string()}, plistA));

  // A hit outside both folders: removed, but the helper it names stays.
  const fs::path elsewhere = "/Library/ValdrinTest/Familyb918164-elsewhere/";
  const fs::path otherHelper = elsewhere / "named-helper";
  layFile(otherHelper, helperScript, 0755);
  const fs::path otherProgram = elsewhere / "program";
  layFile(otherProgram,
          header + "vdtRunHelper " + otherHelper.string() + "\n" + markers(kFamily.programSignaturesB()) + "# " +
              markerText("a test program"),
          0644);
  printPlanted(otherProgram);
  printKept(otherHelper);
  printPlanted(layJob("elsewhere", {otherProgram.string()}, plistB));

  // Look-alikes: four of set D's six, and a property list of 8,192 bytes.
  const fs::path fourOfD = prefixA + "four-of-d";
  layFile(fourOfD, header + markers(kFamily.programSignaturesD(), 4) + "# " + markerText("a look-alike"), 0644);
  printKept(fourOfD);
  printKept(layJob("four-of-d", {fourOfD.string()}, plistA));
  const fs::path behindLargeList = prefixA + "behind-a-large-list";
  layFile(behindLargeList, header + markers(kFamily.programSignaturesA()) + "# " + markerText("a look-alike"), 0644);
  printKept(behindLargeList);
  printKept(layJob("large-list", {behindLargeList.string()}, plistA, Familyb918164::kPlistSizeLimit));
}

}  // namespace

int main(int argc, char** argv) {
  return runPlanting(kProgram, argc, argv, [](PlantedRun run) {
    if (run == PlantedRun::Root) plantRoot();
  });
}
