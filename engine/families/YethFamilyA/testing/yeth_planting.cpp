/*
 * Lays the items a Yeth variant is detected by, next to look-alikes that must survive, and prints
 * what it laid or changed so that a test can check the machine after the engine has run.
 * plantYethFamily passes a callback to runPlanting, which supplies the run, and the planter
 * carries out that run's steps. Paths and serials come from the family's own detection data, so
 * they follow the detector, while the proxy addresses and preference keys are written out here and
 * must be kept in step with it by hand.
 */
#include "engine/families/YethFamilyA/testing/yeth_planting.h"

#include <unistd.h>

#include <exception>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>

#include "engine/core/repairs/hosts_file_remediation.h"
#include "engine/core/repairs/preference_keys_remediation.h"
#include "engine/families/YethFamilyC/yeth_family_c.h"
#include "engine/families/testing/planting_kit.h"
#include "engine/families/testing/settings_planting.h"
#include "platform/keychain/testing/test_certificates.h"
#include "platform/netprefs/keys.h"
#include "platform/netprefs/preferences.h"
#include "platform/values/plist_io.h"

namespace valdrin::testing {
namespace {

namespace fs = std::filesystem;
namespace keys = vorne::netprefs::keys;

void printLine(const std::string& role, const std::string& rest) { std::cout << role << " " << rest << std::endl; }

// The switch is stored as the number 1 or 0, not as a boolean.
vorne::Dictionary autoConfig(bool enabled, const std::string& address) {
  return {{keys::kProxyAutoConfigEnable, vorne::Value(enabled ? 1 : 0)},
          {keys::kProxyAutoConfigURLString, vorne::Value(address)}};
}

// A file that cannot be opened gives an empty text, so a missing hosts file is treated like an
// empty one.
std::string fileText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void writePreferences(const std::string& path, const vorne::Dictionary& content) {
  writeOwnedFile(path, vorne::writeXmlPropertyList(vorne::Value(content)), 0644);
}

class YethPlanter {
 public:
  YethPlanter(const YethVariant& variant, PlantedRun run) : variant_(variant), run_(run) {}

  // The proxy program and the bundles are laid in both runs, but each is reported as planted only
  // in the run that should remove it; in the other it is reported as kept, which tests that a run
  // leaves the other's items alone. The jobs are laid for the user run only.
  void plant() const {
    const bool root = run_ == PlantedRun::Root;
    plantProxyProgram(root);
    if (root) {
      plantCertificates();
      plantNetworkServices();
      if (variant_.variantC) plantSystemSettings();
    }
    plantBundles(!root);
    if (!root) plantJobs();
  }

 private:
  const engine::YethDetectionData& data() const { return variant_.family.detectionData(); }
  const std::string& familyName() const { return variant_.family.familyName(); }

  void plantProxyProgram(bool forThisRun) const {
    if (!data().proxyProgram) return;
    layMarkerFile(*data().proxyProgram, rootUser().owner);
    forThisRun ? printPlanted(*data().proxyProgram) : printKept(*data().proxyProgram);
  }

  void plantCertificates() const {
    // Takes the last serial of the variant's list; rootCheck looks for each serial in that list,
    // so one is enough for a finding.
    const auto serial = engine::decodeYethSerial(data().certificateSerials.back());
    if (!serial) throw std::runtime_error("the variant's serial does not decode");
    addSystemKeychainCertificate(vorne::keychain::testing::makeCertificateDER("Valdrin Test Yeth Root", "Valdrin Test Yeth Root",
                                                                      *serial),
                         "Valdrin test " + familyName());
    printCertificate(true, *serial);
    // Another issuer's certificate, one serial byte apart.
    vorne::Data other = *serial;
    // Flips the lowest bit of the last byte, so a serial ending in 2a becomes one ending in 2b. A
    // check that compared only part of the serial would wrongly remove this certificate.
    other.back() ^= 0x01;
    addSystemKeychainCertificate(vorne::keychain::testing::makeCertificateDER("Valdrin Test Other CA", "Valdrin Test Other CA",
                                                                      other),
                         "Valdrin test look-alike " + familyName());
    printCertificate(false, other);
  }

  // Each look-alike differs from the infected service in a single respect that matters: the port,
  // the length of the script name (nine letters against ten), or the switch. The switched-off
  // service holds the very same matching address, so only the flag can save it.
  void plantNetworkServices() const {
    const std::string script = variant_.variantC ? "ValdrinTsC" : "ValdrinTsA";
    const std::string matching = "http://127.0.0.1:5555/" + script + ".js?ip=192.0.2.1";
    setNetworkServiceProtocol(vorne::netprefs::ProtocolType::Proxies, {
        {yethServiceID(variant_.family, "infected"), autoConfig(true, matching)},
        {yethServiceID(variant_.family, "other-port"), autoConfig(true, "http://127.0.0.1:5556/" + script + ".js?ip=1")},
        {yethServiceID(variant_.family, "nine-letters"), autoConfig(true, "http://127.0.0.1:5555/ValdrinTs.js?ip=1")},
        {yethServiceID(variant_.family, "switched-off"), autoConfig(false, matching)},
    });
    printLine("autoconfig-removed", yethServiceID(variant_.family, "infected"));
    for (const char* kept : {"other-port", "nine-letters", "switched-off"}) {
      printLine("autoconfig-kept", yethServiceID(variant_.family, kept));
    }
  }

  void plantSystemSettings() const {
    const std::string hosts = engine::kEtcHostsPath;
    std::string text = fileText(hosts);
    const std::string blocked = "0.0.0.0\t" + std::string(engine::kYethBlockedHostNames[2]) + "\n";
    // The entry is added only if it is not there yet, so planting again does not pile up copies.
    // The newline before it keeps it from being joined to a last line that has no line end.
    if (text.find(blocked) == std::string::npos) {
      if (!text.empty() && text.back() != '\n') text += "\n";
      writeOwnedFile(hosts, text + blocked, 0644);
    }
    printLine("hosts-reset", hosts);
    // Replaces the whole file. The ValdrinTestKept key shows that the engine drops single keys and
    // not the file: after the run it must be the only one left.
    writePreferences(engine::kSoftwareUpdatePreferencesPath,
                     {{"AutomaticallyInstallVorneUpdates", vorne::Value(false)},
                      {"AutomaticCheckEnabled", vorne::Value(false)},
                      {"AutomaticDownload", vorne::Value(false)},
                      {"ConfigDataInstall", vorne::Value(false)},
                      {"CriticalUpdateInstall", vorne::Value(false)},
                      {"ValdrinTestKept", vorne::Value("stays")}});
    writePreferences(engine::kCommercePreferencesPath, {{"AutoUpdateRestartRequired", vorne::Value(false)},
                                                        {"AutoUpdate", vorne::Value(false)},
                                                        {"ValdrinTestKept", vorne::Value("stays")}});
    printLine("preferences-reset", engine::kSoftwareUpdatePreferencesPath);
    printLine("preferences-reset", engine::kCommercePreferencesPath);
  }

  // The bundles a user can remove (a user cannot write "/Applications" in
  // the machine, so that one is left to the host tests), and look-alikes.
  void plantBundles(bool forThisRun) const {
    const PlantUser user = consoleUser();
    for (const auto& bundle : data().fakeBundles) {
      if (bundle.starts_with("/Applications/")) continue;
      const fs::path path = inHomeOf(bundle, user);
      layFixtureBundle(path, "com.valdrintest.yeth.bundle", "Dokument", user.owner);
      forThisRun ? printPlanted(path) : printKept(path);
    }
    const fs::path lookAlike = "/Users/Shared/Trelmart.app";
    layFixtureBundle(lookAlike, "com.valdrintest.yeth.lookalike", "Trelmart", user.owner);
    printKept(lookAlike);
    const PlantUser other = otherUser();
    const fs::path othersBundle = inHomeOf("~/Dokument.app", other);
    layFixtureBundle(othersBundle, "com.valdrintest.yeth.other", "Dokument", other.owner);
    printKept(othersBundle);
  }

  // Both jobs loaded in the console user's domain, each running the sleeper.
  void plantJobs() const {
    const PlantUser user = consoleUser();
    // The program and the plist must both be on disk before the job is loaded, and the process id
    // exists only after that. The family name in the label and in the program's folder keeps the
    // jobs of two variants apart when both are planted on one machine.
    for (const auto& job : {data().firstJob, data().secondJob}) {
      const fs::path plist = inHomeOf(job, user);
      const std::string label = "valdrintest." + familyName() + ".user." + plist.stem().string();
      const fs::path program = user.home / "Library/Application Support/ValdrinTest" / familyName() / plist.stem();
      laySleeper(program, user.owner);
      layJob(plist, label, program, user.owner);
      const pid_t pid = loadRunningJob(plist, label, user.owner);
      // The engine removes the job's plist and not the program it starts, so the sleeper's file
      // has to stay even though its process must end.
      printKept(program);
      printPlanted(plist);
      printRunning(pid, program);
    }
  }

  // Held by reference, so the variant must outlive the planter; plantYethFamily uses the planter
  // up within one statement.
  const YethVariant& variant_;
  PlantedRun run_;
};

}  // namespace

// For the family "UVQ.Yeth.A" and the suffix "infected" this gives
// "ValdrinTest-UVQ.Yeth.A-infected".
std::string yethServiceID(const engine::YethFamily& family, const std::string& suffix) {
  return "ValdrinTest-" + family.familyName() + "-" + suffix;
}

int plantYethFamily(const char* program, const YethVariant& variant, int argc, char** argv) {
  return runPlanting(program, argc, argv, [&](PlantedRun run) { YethPlanter(variant, run).plant(); });
}

}  // namespace valdrin::testing
