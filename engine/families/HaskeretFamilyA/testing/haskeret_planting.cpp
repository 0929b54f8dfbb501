/*
 * Writes test samples of six families' jobs and files into the real system and home folders. Each
 * entry point hands a lambda to plantFor, which reads the kind of run from the arguments, calls
 * the lambda and turns the outcome into an exit code. The lambdas lay files first and report them
 * afterwards: printPlanted for what a scan is expected to remove, printKept for what must survive
 * it. A look-alike usually repeats the real sample except for one trait, so a wrong result points
 * at the rule behind it. Only family A plants differently for root and user runs; the other
 * lambdas ignore the flag.
 */
#include "engine/families/HaskeretFamilyA/testing/haskeret_planting.h"

#include <cstdio>
#include <exception>
#include <functional>
#include <string>

#include "engine/families/HaskeretFamilyA/testing/payload_text.h"
#include "engine/families/testing/planting_kit.h"

namespace valdrin::testing {
namespace {

namespace fs = std::filesystem;
using engine::testing::base64;
using engine::testing::header32;
using engine::testing::header64;
using engine::testing::loaderBlock;
using engine::testing::wrapped;

constexpr const char* kSupport = "/Library/Application Support";

// Mode 0644 has no execute bit, and scripts are laid through here too, so the samples are there to
// be read, not run.
void layText(const fs::path& path, const std::string& text, const Owner& owner) {
  writeOwnedFile(path, text, 0644, owner);
}

// Holds both strings of loaderMarkers, so a file with this text passes the content test of
// families that search for them.
std::string loaderText(const std::string& what) { return markerText(what) + "\nEVP_aes_256_cbc /usr/bin/python\n"; }

std::string scriptText(const std::string& what) { return "#!/bin/sh\n# " + markerText(what) + "\n/bin/chmod +x\n"; }

// A job of the family's kind: these arguments and keys, never loaded.
void layFamilyJob(const fs::path& plist, const vorne::Array& arguments, const vorne::Dictionary& keys,
                  const Owner& owner) {
  // Starts from the extra keys and sets the label and arguments afterwards, so these two win if
  // the keys hold them as well. The label comes from the file name without its last extension:
  // "com.SurfBuyer.agent.plist" gives "valdrintest.com.SurfBuyer.agent".
  vorne::Dictionary job = keys;
  job["Label"] = "valdrintest." + plist.stem().string();
  job["ProgramArguments"] = arguments;
  writeJobFile(plist, job, owner);
}

// Has the two keys that jobKeys names. Together with "-source" and "-guid" among the arguments,
// they make a job match the shared query.
const vorne::Dictionary kQueryKeys{{"ThrottleInterval", 60}, {"OnDemand", false}};

// Runs the planting for the run the arguments name; 2 for bad arguments, 1
// when a step fails.
int plantFor(const char* program, int argc, char** argv, const std::function<void(bool isRoot)>& plant) {
  // Parsed before anything is written, so a bad call leaves the disk untouched.
  const auto run = plantedRunFromArguments(argc, argv);
  if (!run) {
    std::fprintf(stderr, "usage: %s root|user\n", program);
    return 2;
  }
  try {
    plant(*run == PlantedRun::Root);
  } catch (const std::exception& failure) {
    // A step that throws ends the planting where it stands. Nothing is undone here, so files laid
    // by earlier steps remain on disk.
    std::fprintf(stderr, "%s: %s\n", program, failure.what());
    return 1;
  }
  std::fflush(stdout);
  return 0;
}

}  // namespace

int plantHaskeretFamilyA(int argc, char** argv) {
  return plantFor("haskeretfamilya-plant-test-infection", argc, argv, [](bool isRoot) {
    // Every job of this family carries both arguments its check asks for, so only the file's name
    // and place decide between planted and kept.
    const vorne::Array arguments{"/Library/Application Support/ValdrinTestA/helper", "-source", "s", "-guid", "g"};
    if (isRoot) {
      // No extra keys are needed: this family finds its job by file name and does not go through
      // the job query.
      layFamilyJob("/Library/LaunchDaemons/com.SurfBuyer.agent.plist", arguments, {}, {});
      layFolder("/Applications/SurfBuyer", {});
      printPlanted("/Library/LaunchDaemons/com.SurfBuyer.agent.plist");
      printPlanted("/Applications/SurfBuyer");
      // One folder deeper: not the family's.
      layFamilyJob("/Library/LaunchDaemons/nested/com.FlashMall.agent.plist", arguments, {}, {});
      // This folder would be listed for removal if the nested job were wrongly counted, so its
      // survival is part of the test.
      layFolder("/Applications/FlashMall", {});
      printKept("/Library/LaunchDaemons/nested/com.FlashMall.agent.plist");
      printKept("/Applications/FlashMall");
      return;
    }
    // A user cannot change "/Applications": its brand folder is not laid.
    const PlantUser avery = consoleUser();
    const fs::path job = inHomeOf("~/Library/LaunchAgents/com.MyShopBot.agent.plist", avery);
    layFamilyJob(job, arguments, {}, avery.owner);
    printPlanted(job);
    // MyShopMate is a listed brand as well, so the subfolder is the one thing that keeps this job
    // out.
    const fs::path nested = inHomeOf("~/Library/LaunchAgents/nested/com.MyShopMate.agent.plist", avery);
    layFamilyJob(nested, arguments, {}, avery.owner);
    printKept(nested);
  });
}

int plantHaskeretFamilyB(int argc, char** argv) {
  return plantFor("haskeretfamilyb-plant-test-infection", argc, argv, [](bool) {
    const fs::path loader = fs::path(kSupport) / "ValdrinTestB/loader";
    layText(loader, loaderText("Haskeret B loader"), {});
    // Seven arguments, well above the four that forEachBrandedJob passes over, and a brand whose
    // folder is laid below.
    layFamilyJob("/Library/LaunchDaemons/com.valdrintest.haskeretb.plist",
                 {loader.string(), "-source", "s", "-guid", "g", "-brand", "ValdrinBrandB"}, kQueryKeys, {});
    // Must agree with what brandFolder builds for "ValdrinBrandB", with the tilde standing for
    // root's home. Changing the brand in the job means changing it here too.
    const fs::path brand = "/var/root/Library/Application Support/.ValdrinBrandB/ValdrinBrandB";
    const fs::path updater = fs::path(kSupport) / ".MMUpdater/MMUpdater";
    layFolder(brand, {});
    layFolder(updater, {});
    for (const auto& path :
         {fs::path("/Library/LaunchDaemons/com.valdrintest.haskeretb.plist"), loader, brand, updater})
      printPlanted(path);
    // Four arguments: never examined.
    const fs::path four = fs::path(kSupport) / "ValdrinTestBFour/loader";
    layText(four, loaderText("Haskeret B look-alike"), {});
    // The program, "-source", "-guid" and "g" make four. Keys and markers all match, so the count
    // alone keeps this job and its loader.
    layFamilyJob("/Library/LaunchDaemons/com.valdrintest.haskeretb-four.plist",
                 {four.string(), "-source", "-guid", "g"}, kQueryKeys, {});
    // A program of the size limit: not examined.
    const fs::path large = fs::path(kSupport) / "ValdrinTestBLarge/loader";
    std::string text = loaderText("Haskeret B look-alike");
    // The markers stand at the start and survive the padding. The limit lets through only files
    // smaller than 50000 bytes, so exactly 50000 is the first size left out.
    text.resize(50000, '#');
    layText(large, text, {});
    layFamilyJob("/Library/LaunchDaemons/com.valdrintest.haskeretb-large.plist",
                 {large.string(), "-source", "s", "-guid", "g"}, kQueryKeys, {});
    for (const auto& path : {fs::path("/Library/LaunchDaemons/com.valdrintest.haskeretb-four.plist"), four,
                             fs::path("/Library/LaunchDaemons/com.valdrintest.haskeretb-large.plist"), large})
      printKept(path);
  });
}

int plantHaskeretFamilyC(int argc, char** argv) {
  return plantFor("haskeretfamilyc-plant-test-infection", argc, argv, [](bool) {
    const PlantUser avery = consoleUser();
    const fs::path folder = inHomeOf("~/Library/Application Support/ValdrinTestC", avery);
    const fs::path program = folder / "helper";
    // One folder below the program, so it is found only if the search goes into subfolders of the
    // folder the job names.
    const fs::path loader = folder / "lib/loader";
    // Lies in the searched folder without the loader strings, which shows that files are picked by
    // content and not for being the job's program.
    layText(program, markerText("Haskeret C helper"), avery.owner);
    layText(loader, loaderText("Haskeret C loader"), avery.owner);
    const fs::path job = inHomeOf("~/Library/LaunchAgents/com.valdrintest.haskeretc.plist", avery);
    layFamilyJob(job, {program.string(), "-source", "s", "-guid", "g", "-brand", "ValdrinBrandC"}, kQueryKeys,
                 avery.owner);
    // The hidden folder and the one inside it both carry the brand from the job's arguments, as
    // brandFolder spells it, here in the user's home.
    const fs::path brand = inHomeOf("~/Library/Application Support/.ValdrinBrandC/ValdrinBrandC", avery);
    const fs::path updater = inHomeOf("~/Library/Application Support/.MMUpdater/MMUpdater", avery);
    layFolder(brand, avery.owner);
    layFolder(updater, avery.owner);
    for (const auto& path : {job, loader, brand, updater}) printPlanted(path);
    // The program itself is not the loader; a job of four arguments is never examined.
    const fs::path four = inHomeOf("~/Library/Application Support/ValdrinTestC4", avery);
    layText(four / "helper", markerText("Haskeret C look-alike"), avery.owner);
    // A complete loader beside the helper: it would be taken if the job's four arguments were not
    // ruled out first.
    layText(four / "loader", loaderText("Haskeret C look-alike"), avery.owner);
    const fs::path fourJob = inHomeOf("~/Library/LaunchAgents/com.valdrintest.haskeretc-four.plist", avery);
    layFamilyJob(fourJob, {(four / "helper").string(), "-source", "-guid", "g"}, kQueryKeys, avery.owner);
    for (const auto& path : {program, fourJob, four / "loader"}) printKept(path);
  });
}

int plantHaskeretFamilyD(int argc, char** argv) {
  return plantFor("haskeretfamilyd-plant-test-infection", argc, argv, [](bool) {
    // Shared by the bundle, the shared folder and the outside look-alike, so those three differ by
    // place and not by payload.
    const std::string payload = wrapped(base64(loaderBlock(header32())));
    // The family's: a script and its payload inside an application bundle.
    const fs::path bundle = "/Applications/ValdrinTestD.app";
    layFixtureBundle(bundle, "com.valdrintest.haskeretd", "ValdrinTestD", {});
    const fs::path resources = bundle / "Contents/Resources";
    layText(resources / "unpack.sh", scriptText("Haskeret D script"), {});
    layText(resources / "payload.b64", payload, {});
    const fs::path job = "/Library/LaunchDaemons/com.valdrintest.haskeretd.plist";
    layFamilyJob(job, {(resources / "unpack.sh").string(), "-source", "s", "-guid", "g"}, kQueryKeys, {});
    printPlanted(job);
    // The whole Resources folder is expected to go, yet the bundle around it stays, which the kept
    // Info.plist proves.
    printPlanted(resources);
    printKept(bundle / "Contents/Info.plist");
    // In a shared application folder only the payload goes.
    const fs::path shared = "/Applications/ValdrinTestShared";
    layText(shared / "unpack.sh", scriptText("Haskeret D script"), {});
    layText(shared / "payload.b64", payload, {});
    // A second application in the same folder, there to show the damage if the whole folder were
    // removed as Resources is above.
    layFixtureBundle(shared / "Neighbour.app", "com.valdrintest.neighbour", "Neighbour", {});
    const fs::path sharedJob = "/Library/LaunchDaemons/com.valdrintest.haskeretd-shared.plist";
    layFamilyJob(sharedJob, {(shared / "unpack.sh").string(), "-source", "s", "-guid", "g"}, kQueryKeys, {});
    printPlanted(sharedJob);
    printPlanted(shared / "payload.b64");
    printKept(shared / "unpack.sh");
    printKept(shared / "Neighbour.app/Contents/Info.plist");
    // Look-alikes: a payload of the other word size, a payload outside an application folder.
    const fs::path other = "/Applications/ValdrinTestD64.app/Contents/Resources";
    layText(other / "unpack.sh", scriptText("Haskeret D look-alike"), {});
    layText(other / "payload.b64", wrapped(base64(loaderBlock(header64()))), {});
    // Carries the matching 32-bit payload, but lies under Application Support instead of
    // "/Applications".
    const fs::path outside = fs::path(kSupport) / "ValdrinTestD";
    layText(outside / "unpack.sh", scriptText("Haskeret D look-alike"), {});
    layText(outside / "payload.b64", payload, {});
    for (const auto& [name, script] :
         {std::pair{"d64", other / "unpack.sh"}, std::pair{"outside", outside / "unpack.sh"}}) {
      // Gives "com.valdrintest.haskeretd-d64.plist" and "com.valdrintest.haskeretd-outside.plist",
      // so the two look-alikes do not overwrite each other or the real samples.
      const fs::path plist = "/Library/LaunchDaemons/com.valdrintest.haskeretd-" + std::string(name) + ".plist";
      layFamilyJob(plist, {script.string(), "-source", "s", "-guid", "g"}, kQueryKeys, {});
      printKept(plist);
      printKept(script.parent_path() / "payload.b64");
    }
  });
}

int plantHaskeretFamilyE(int argc, char** argv) {
  return plantFor("haskeretfamilye-plant-test-infection", argc, argv, [](bool) {
    const PlantUser avery = consoleUser();
    // An environment job of the system's folders with a single-encoded payload.
    const fs::path system = fs::path(kSupport) / "ValdrinTestE";
    layText(system / "unpack.sh", scriptText("Haskeret E script"), {});
    layText(system / "payload.b64", wrapped(base64(loaderBlock(header64()))), {});
    const fs::path environmentJob = "/Library/LaunchDaemons/com.valdrintest.haskerete.plist";
    // Written directly because the brand, guid and source sit in the environment here; the only
    // program argument is the script. It covers recognition without any "-source" or "-guid"
    // argument.
    writeJobFile(environmentJob,
                 {{"Label", "valdrintest.haskerete"},
                  {"ProgramArguments", vorne::Array{(system / "unpack.sh").string()}},
                  {"EnvironmentVariables",
                   vorne::Dictionary{{"brand", "b"}, {"guid", "g"}, {"source", "s"}, {"tracking_url", "u"}}}},
                 {});
    for (const auto& path : {environmentJob, system / "unpack.sh", system / "payload.b64"}) printPlanted(path);
    // An argument job of avery's with a double-encoded payload, launched through sudo.
    const fs::path home = inHomeOf("~/Library/Application Support/ValdrinTestE", avery);
    layText(home / "unpack.sh", scriptText("Haskeret E script"), avery.owner);
    // Encoded twice, so one round of decoding yields base64 text again and the header shows only
    // after the second.
    layText(home / "payload.b64", wrapped(base64(base64(loaderBlock(header64())))), avery.owner);
    const fs::path argumentJob = inHomeOf("~/Library/LaunchAgents/com.valdrintest.haskerete.plist", avery);
    const vorne::Dictionary keys{{"ThrottleInterval", 60}, {"RunAtLoad", true}};
    // sudo counts as an argument: with the script, "-source", "-guid" and "-brand" that makes
    // five. The script is second in the list, so taking the first entry as the program would find
    // sudo instead.
    layFamilyJob(argumentJob, {"/usr/bin/sudo", (home / "unpack.sh").string(), "-source", "-guid", "-brand"}, keys,
                 avery.owner);
    for (const auto& path : {argumentJob, home / "unpack.sh", home / "payload.b64"}) printPlanted(path);
    // A job of avery's naming root's files: the job goes, the files stay.
    const fs::path foreign = fs::path(kSupport) / "ValdrinTestEForeign";
    layText(foreign / "unpack.sh", scriptText("Haskeret E look-alike"), {});
    layText(foreign / "payload.b64", wrapped(base64(loaderBlock(header64()))), {});
    const fs::path foreignJob = inHomeOf("~/Library/LaunchAgents/com.valdrintest.haskerete-foreign.plist", avery);
    // The trailing "x" brings the count to five without sudo, so the job itself qualifies and only
    // the ownership of its files is under test.
    layFamilyJob(foreignJob, {(foreign / "unpack.sh").string(), "-source", "-guid", "-brand", "x"}, keys, avery.owner);
    printPlanted(foreignJob);
    printKept(foreign / "unpack.sh");
    printKept(foreign / "payload.b64");
    // Four arguments: never examined.
    const fs::path four = fs::path(kSupport) / "ValdrinTestE4";
    layText(four / "unpack.sh", scriptText("Haskeret E look-alike"), {});
    layText(four / "payload.b64", wrapped(base64(loaderBlock(header64()))), {});
    const fs::path fourJob = "/Library/LaunchDaemons/com.valdrintest.haskerete-four.plist";
    // The same flags as the sudo job but without sudo, which leaves four. The payload beside the
    // script is a full match, so nothing but the count protects these files.
    layFamilyJob(fourJob, {(four / "unpack.sh").string(), "-source", "-guid", "-brand"}, keys, {});
    for (const auto& path : {fourJob, four / "unpack.sh", four / "payload.b64"}) printKept(path);
  });
}

int plantGlovenarFamilyA(int argc, char** argv) {
  return plantFor("glovenarfamilya-plant-test-infection", argc, argv, [](bool) {
    // The header lines end in "\r\n" and the others in "\n"; keep both kinds when editing, since
    // all samples of this family are built from this one text.
    const std::string postBack = markerText("Glovenar A program") +
                                 "\n/pb.php?\nCache-control: no-cache\r\nConnection: close\r\n\r\nsendPostback\n";
    const fs::path program = fs::path(kSupport) / "ValdrinTestGlovenar/postback";
    layText(program, postBack, {});
    const fs::path job = "/Library/LaunchDaemons/com.valdrintest.glovenar.plist";
    // The program is named by the "Program" key and there is no argument list, so layFamilyJob,
    // which always writes "ProgramArguments", does not fit.
    writeJobFile(job, {{"Label", "valdrintest.glovenar"}, {"Program", program.string()}, {"RunAtLoad", true}}, {});
    printPlanted(job);
    printPlanted(program);
    // The folder text in another case, and a program of the size limit.
    const fs::path lower = "/library/application support/ValdrinTestGlovenar/postback";
    layText(lower, postBack, {});
    std::string large = postBack;
    // Padding goes after the text, so every string of the real sample is still present and the
    // size is the only difference in content.
    large.resize(600000, '#');
    const fs::path big = fs::path(kSupport) / "ValdrinTestGlovenarLarge/postback";
    layText(big, large, {});
    for (const auto& [name, path] : {std::pair{"lower", lower}, std::pair{"large", big}}) {
      // The suffix keeps each look-alike's job file apart from the planted one, and the label
      // below follows the same pattern.
      const fs::path plist = "/Library/LaunchDaemons/com.valdrintest.glovenar-" + std::string(name) + ".plist";
      writeJobFile(
          plist,
          {{"Label", "valdrintest.glovenar-" + std::string(name)}, {"Program", path.string()}, {"RunAtLoad", true}},
          {});
      printKept(plist);
      printKept(path);
    }
  });
}

}  // namespace valdrin::testing
