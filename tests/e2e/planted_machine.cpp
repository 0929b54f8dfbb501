#include "tests/e2e/planted_machine.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <stdexcept>

#include "engine/core/logging/engine_log.h"
#include "engine/core/logging/tracer_domains.h"
#include "engine/utilities/keychain/keychain_utilities.h"
#include "platform/messagetracer/reader.h"
#include "platform/netprefs/preferences.h"
#include "platform/messagetracer/tracer.h"
#include "platform/servio/servio_client.h"
#include "tests/support/planting.h"

namespace valdrin::testing {
namespace {

using namespace std::chrono_literals;

// The pids of the planting's "<role> <pid> <path>" lines of one role.
std::vector<pid_t> pidsOf(const std::vector<std::string>& printed, const std::string& role) {
  std::vector<pid_t> pids;
  for (const auto& line : printed) {
    const auto [kind, rest] = splitFirstWord(line);
    const auto pid = splitFirstWord(rest).first;
    if (kind == role && !pid.empty() && pid.find_first_not_of("0123456789") == std::string::npos) {
      pids.push_back(static_cast<pid_t>(std::stol(pid)));
    }
  }
  return pids;
}

// Elmquar's own test ends the program it only reported before scanning again.
void endReportedProcesses(const std::vector<std::string>& printed) {
  for (const pid_t pid : pidsOf(printed, "reported")) ::kill(pid, SIGKILL);
  for (const pid_t pid : pidsOf(printed, "reported")) {
    vorne::servio::testing::eventually([pid] { return ::kill(pid, 0) != 0; }, 20s);
  }
}

std::vector<std::string> plant(const std::vector<std::string>& arguments) {
  auto planting = runPlanting(arguments);
  if (planting.exitStatus != 0) throw std::runtime_error(arguments.front() + " failed");
  return std::move(planting.lines);
}

// Every job loaded to run at load has started (it runs, or it ran and ended).
bool jobsStarted() {
  const auto jobs = vorne::servio::ServioClient().copyAllJobs(vorne::servio::Domain::System);
  if (!jobs) return false;
  for (const auto& job : *jobs) {
    const auto* record = job.asDictionary();
    if (!record) continue;
    const auto runAtLoad = record->find("RunAtLoad");
    if (runAtLoad == record->end() || !runAtLoad->second.asBool() || !*runAtLoad->second.asBool()) continue;
    if (!record->contains("PID") && !record->contains("LastExitStatus")) return false;
  }
  return true;
}

void plantFamilyFor(PlantedMachine& machine, const PlantedFamily& family, bool forRoot) {
  machine.familyPrinted[family.name] = plant({family.planting, forRoot ? "root" : "user"});
  machine.familyPlantedForRoot[family.name] = forRoot;
}

// Every engine family, for its root run when it has one: a family of the
// user run alone is laid for that run from the start, so the root scans are
// seen to leave it. Its plantings load jobs, so servio runs by now.
void plantFamilies(PlantedMachine& machine) {
  for (const auto& family : plantedFamilies()) plantFamilyFor(machine, family, hasRootRun(family));
}

std::vector<vorne::messagetracer::Record> engineRecords(const char* domain, uid_t writer) {
  std::vector<vorne::messagetracer::Record> records;
  if (!std::filesystem::exists(vorne::messagetracer::kTracerPath)) return records;
  for (auto& record : vorne::messagetracer::readRecords(vorne::messagetracer::kTracerPath, domain).records) {
    if (record.uid == writer) records.push_back(std::move(record));
  }
  return records;
}

}  // namespace

// What each plugin's own machine test plants and expects. Amberlit plants its
// removable and its report-only infection together: the removals make its
// run ThreatRemediated, and what was only reported stays for the next scan,
// as its own report-only case has it. Brovanic only reports what it sees on
// the mounted image, which stays mounted. Gorvash only reports the job that
// meets rule C alone, which stays; Hollarn only reports, and its processes
// keep running. Tolvrim works as a user only: root's scans find nothing for
// it, and Vantrel's agent of the console user stays for the user's scan.
const std::vector<PlantedPlugin>& plantedPlugins() {
  static const std::vector<PlantedPlugin> plugins = {
      {"Amberlit", "AMBERLIT.Root", {AMBERLIT_PLANT_TEST_INFECTION}, false, {23, "ThreatRemediated"},
       {21, "ThreatDetected"}, nullptr},
      {"Brovanic", "Brovanic.Root", {BROVANIC_PLANT_TEST_INFECTION}, false, {0, "Success"}, {0, "Success"}, nullptr},
      {"Cindrel", "CINDREL.Root", {CINDREL_PLANT_TEST_INFECTION, VALDRIN_TEST_PKI_DIR}, true,
       {23, "ThreatRemediated"}, {20, "NoThreatDetected"}, nullptr},
      {"Dalvex", "DALVEX.Root", {DALVEX_PLANT_TEST_INFECTION}, true, {23, "ThreatRemediated"},
       {20, "NoThreatDetected"}, nullptr},
      {"Fennoq", "Fennoq.Root", {FENNOQ_PLANT_TEST_INFECTION, "file"}, false, {23, "ThreatRemediated"},
       {20, "NoThreatDetected"}, nullptr},
      {"Gorvash", "GORVASH.Root", {GORVASH_PLANT_TEST_INFECTION}, false, {23, "ThreatRemediated"},
       {21, "ThreatDetected"}, nullptr},
      {"Hollarn", "Hollarn.Root", {HOLLARN_PLANT_TEST_INFECTION}, false, {21, "ThreatDetected"},
       {21, "ThreatDetected"}, nullptr},
      {"Ivrenth", "Ivrenth.Root", {IVRENTH_PLANT_TEST_INFECTION}, false, {23, "ThreatRemediated"},
       {20, "NoThreatDetected"}, nullptr},
      {"Jolvane", "Jolvane.Root", {JOLVANE_PLANT_TEST_INFECTION}, false, {23, "ThreatRemediated"},
       {20, "NoThreatDetected"}, nullptr},
      {"Elmquar", "Elmquar.Root", {ELMQUAR_PLANT_TEST_INFECTION}, false, {23, "ThreatRemediated"},
       {20, "NoThreatDetected"}, endReportedProcesses},
      {"Korbrisk", "Korbrisk.Root", {KORBRISK_PLANT_TEST_INFECTION, "--start"}, false, {23, "ThreatRemediated"},
       {20, "NoThreatDetected"}, nullptr},
      {"Lumquist", "Lumquist.Root", {LUMQUIST_PLANT_TEST_INFECTION}, false, {23, "ThreatRemediated"},
       {20, "NoThreatDetected"}, nullptr},
      {"Marlobex", "Marlobex.Root", {MARLOBEX_PLANT_TEST_INFECTION}, false, {23, "ThreatRemediated"},
       {20, "NoThreatDetected"}, nullptr},
      {"Nesquar", "Nesquar.Root", {NESQUAR_PLANT_TEST_INFECTION}, false, {23, "ThreatRemediated"},
       {20, "NoThreatDetected"}, nullptr},
      {"Olvatch", "VORNE.OLVATCH.A.Root", {OLVATCH_PLANT_TEST_INFECTION}, false, {23, "ThreatRemediated"},
       {20, "NoThreatDetected"}, nullptr},
      {"Pennox", "Pennox.Root", {PENNOX_PLANT_TEST_INFECTION}, false, {23, "ThreatRemediated"},
       {20, "NoThreatDetected"}, nullptr},
      {"Quelbin", "QUELBIN.A.Root", {QUELBIN_PLANT_TEST_INFECTION}, false, {23, "ThreatRemediated"},
       {20, "NoThreatDetected"}, nullptr},
      {"Rostival", "ROSTIVAL.Root", {ROSTIVAL_PLANT_TEST_INFECTION}, false, {23, "ThreatRemediated"},
       {20, "NoThreatDetected"}, nullptr},
      {"Sarnox", "Sarnox.Root", {SARNOX_PLANT_TEST_INFECTION}, true, {23, "ThreatRemediated"},
       {20, "NoThreatDetected"}, nullptr},
      {"Tolvrim", "Tolvrim.Root", {TOLVRIM_PLANT_TEST_INFECTION}, true, {20, "NoThreatDetected"},
       {20, "NoThreatDetected"}, nullptr},
      {"Ulmbrast", "ULMBRAST.Root", {ULMBRAST_PLANT_TEST_INFECTION}, false, {23, "ThreatRemediated"},
       {20, "NoThreatDetected"}, nullptr},
      {"Vantrel", "Vantrel.Root", {VANTREL_PLANT_TEST_INFECTION}, true, {23, "ThreatRemediated"},
       {20, "NoThreatDetected"}, nullptr},
      {"Wexmoor", "Wexmoor.Root", {WEXMOOR_PLANT_TEST_INFECTION}, true, {23, "ThreatRemediated"},
       {20, "NoThreatDetected"}, nullptr},
      {"ZNKv3", "ZNKv3.Root", {ZNKV3_PLANT_TEST_INFECTION}, false, {0, "Success"}, {0, "Success"}, nullptr},
  };
  return plugins;
}

std::vector<std::string> plantedPluginNames() {
  std::vector<std::string> names;
  for (const auto& plugin : plantedPlugins()) names.push_back(plugin.name);
  return names;
}

bool worksAsAUser(const PlantedPlugin& plugin) {
  static const std::set<std::string> rootOnly = {"Hollarn", "Sarnox", "Wexmoor"};
  return !rootOnly.contains(plugin.name);
}

void plantMachine(PlantedMachine& machine) {
  for (const bool throughServio : {false, true}) {
    if (throughServio) machine.servio.emplace(SERVIO_PROGRAM);
    for (const auto& plugin : plantedPlugins()) {
      if (plugin.plantsThroughServio == throughServio) machine.printed[plugin.name] = plant(plugin.planting);
    }
  }
  plantFamilies(machine);
  if (!vorne::servio::testing::eventually(jobsStarted, 30s)) throw std::runtime_error("a planted job never started");
}

// The removal engine's families. The seven known only by their paths
// remove what they find.
const std::vector<PlantedFamily>& plantedFamilies() {
  static const std::vector<PlantedFamily> families = {
      {"JQD10FamilyA", "UVQ.JQD10.A", JQD10FAMILYA_PLANT_TEST_INFECTION, FamilyRuns::User},
      {"JQD10FamilyB", "UVQ.JQD10.B", JQD10FAMILYB_PLANT_TEST_INFECTION, FamilyRuns::Both},
      {"JQD11FamilyA", "UVQ.JQD11.A", JQD11FAMILYA_PLANT_TEST_INFECTION, FamilyRuns::Both},
      {"JQD15FamilyA", "UVQ.JQD15.A", JQD15FAMILYA_PLANT_TEST_INFECTION, FamilyRuns::Both},
      {"JQD15FamilyB", "UVQ.JQD15.B", JQD15FAMILYB_PLANT_TEST_INFECTION, FamilyRuns::Both},
      {"JQD15FamilyC", "UVQ.JQD15.C", JQD15FAMILYC_PLANT_TEST_INFECTION, FamilyRuns::Both},
      {"JQD15FamilyD", "UVQ.JQD15.D", JQD15FAMILYD_PLANT_TEST_INFECTION, FamilyRuns::Both},
      {"JQD1FamilyA", "UVQ.JQD1.A", JQD1FAMILYA_PLANT_TEST_INFECTION, FamilyRuns::User},
      {"JQD1FamilyB", "UVQ.JQD1.B", JQD1FAMILYB_PLANT_TEST_INFECTION, FamilyRuns::User},
      {"JQD2FamilyA", "UVQ.JQD2.A", JQD2FAMILYA_PLANT_TEST_INFECTION, FamilyRuns::User},
      // Their infections live in the console user's account alone: the root
      // run leaves them, the user run removes them (35846e4 reports each
      // agent and program first).
      {"QuelbinFamilyD", "UVQ.Quelbin.D", QUELBINFAMILYD_PLANT_TEST_INFECTION, FamilyRuns::User},
      {"Family0e85c6d", "UVQ.0e85c6d", FAMILY0E85C6D_PLANT_TEST_INFECTION, FamilyRuns::User},
      {"Family35846e4", "VORNE.35846e4", FAMILY35846E4_PLANT_TEST_INFECTION, FamilyRuns::User},
      // Its web-shell and relay agents are only logged, so every user run logs them again.
      {"ParvenneFamilyA", "UVQ.Parvenne.A", PARVENNEFAMILYA_PLANT_TEST_INFECTION, FamilyRuns::User},
      {"UlbrinFamilyA", "UVQ.Ulbrin.A", ULBRINFAMILYA_PLANT_TEST_INFECTION, FamilyRuns::User},
      {"HaskeretFamilyA", "UVQ.Haskeret.A", HASKERETFAMILYA_PLANT_TEST_INFECTION, FamilyRuns::Both},
      {"HaskeretFamilyB", "UVQ.Haskeret.B", HASKERETFAMILYB_PLANT_TEST_INFECTION, FamilyRuns::Root},
      {"HaskeretFamilyC", "UVQ.Haskeret.C", HASKERETFAMILYC_PLANT_TEST_INFECTION, FamilyRuns::User},
      {"HaskeretFamilyD", "UVQ.Haskeret.D", HASKERETFAMILYD_PLANT_TEST_INFECTION, FamilyRuns::Root},
      {"HaskeretFamilyE", "UVQ.Haskeret.E", HASKERETFAMILYE_PLANT_TEST_INFECTION, FamilyRuns::Root},
      // Their settings (certificates, proxy auto-configuration, hosts,
      // update preferences) are checked by their own machine test.
      {"YethFamilyA", "UVQ.Yeth.A", YETHFAMILYA_PLANT_TEST_INFECTION, FamilyRuns::Both},
      {"YethFamilyC", "UVQ.Yeth.C", YETHFAMILYC_PLANT_TEST_INFECTION, FamilyRuns::Both},
      {"JQD2FamilyB", "UVQ.JQD2.B", JQD2FAMILYB_PLANT_TEST_INFECTION, FamilyRuns::User},
      {"JQD3FamilyA", "UVQ.JQD3.A", JQD3FAMILYA_PLANT_TEST_INFECTION, FamilyRuns::User},
      {"JQD51FamilyA", "UVQ.JQD51.A", JQD51FAMILYA_PLANT_TEST_INFECTION, FamilyRuns::User},
      {"Nwm0zjrkFamilyA", "UVQ.Nwm0zjrk.A", NWM0ZJRKFAMILYA_PLANT_TEST_INFECTION, FamilyRuns::User},
      // Removes its jobs in the root run; the user run only reports.
      {"Family127eaa6", "UVQ.127eaa6", FAMILY127EAA6_PLANT_TEST_INFECTION, FamilyRuns::Both},
      {"Family4c17832", "UVQ.4c17832", FAMILY4C17832_PLANT_TEST_INFECTION, FamilyRuns::Both, false},
      {"GlovenarFamilyA", "UVQ.Glovenar.A", GLOVENARFAMILYA_PLANT_TEST_INFECTION, FamilyRuns::Root},
      // Their programs are inert files carrying the family's markers; the
      // jobs that name them are loaded and never run.
      {"JQDU112FamilyA", "UVQ.JQDU112.A", JQDU112FAMILYA_PLANT_TEST_INFECTION, FamilyRuns::Both},
      {"Familyb918164", "VORNE.b918164", FAMILYB918164_PLANT_TEST_INFECTION, FamilyRuns::Root},
      // Nothing of theirs is loaded: the jobs name harmless stand-ins and never start.
      {"Family5cb2646", "UVQ.5cb2646", FAMILY5CB2646_PLANT_TEST_INFECTION, FamilyRuns::Both},
      // Configuration profiles: the device profile in the root run, avery's in the user run.
      {"Familyc6f4351", "VORNE.c6f4351", FAMILYC6F4351_PLANT_TEST_INFECTION, FamilyRuns::Both},
      {"Family1f26189", "VORNE.1f26189", FAMILY1F26189_PLANT_TEST_INFECTION, FamilyRuns::User},
      {"OvrendilFamilyA", "UVQ.Ovrendil.A", OVRENDILFAMILYA_PLANT_TEST_INFECTION, FamilyRuns::User},
      {"PemrotheFamilyA", "UVQ.Pemrothe.A", PEMROTHEFAMILYA_PLANT_TEST_INFECTION, FamilyRuns::User},
      {"DelvanthFamilyA", "UVQ.Delvanth.A", DELVANTHFAMILYA_PLANT_TEST_INFECTION, FamilyRuns::Root},
      {"DantrevelFamilyA", "UVQ.Morcut.A", DANTREVELFAMILYA_PLANT_TEST_INFECTION, FamilyRuns::User},
      {"RuvastoA", "UVQ.Ruvasto.A", RUVASTOA_PLANT_TEST_INFECTION, FamilyRuns::Both},
      {"SulvanteFamilyA", "UVQ.Sulvante.A", SULVANTEFAMILYA_PLANT_TEST_INFECTION, FamilyRuns::Both},
      {"RuvastoB", "UVQ.Ruvasto.B", RUVASTOB_PLANT_TEST_INFECTION, FamilyRuns::Both},
      {"RuvastoC", "UVQ.Ruvasto.C", RUVASTOC_PLANT_TEST_INFECTION, FamilyRuns::Both},
      // Its certificate and DNS servers: the settings lines of its planting.
      {"JorrixFamilyA", "UVQ.Jorrix.A", JORRIXFAMILYA_PLANT_TEST_INFECTION, FamilyRuns::Root},
      // No run creates it: its job is planted and kept.
      {"TestFamilyA", "UVQ.Testing.A", TESTFAMILYA_PLANT_TEST_INFECTION, FamilyRuns::User},
      {"KelvadroFamilyA", "UVQ.Kelvadro.A", KELVADROFAMILYA_PLANT_TEST_INFECTION, FamilyRuns::User},
      {"ZollimerFamilyA", "UVQ.Zollimer.A", ZOLLIMERFAMILYA_PLANT_TEST_INFECTION, FamilyRuns::User},
      {"ZollimerFamilyB", "UVQ.Zollimer.B", ZOLLIMERFAMILYB_PLANT_TEST_INFECTION, FamilyRuns::Both},
      {"Family28a9883", "UVQ.28a9883.A", FAMILY28A9883_PLANT_TEST_INFECTION, FamilyRuns::Both},
      // Only report: d0cfe74 also its core's connection and its socket count,
      // and its user run's agent names a starter without the first marker.
      {"Familyd0cfe74", "VORNE.d0cfe74", FAMILYD0CFE74_PLANT_TEST_INFECTION, FamilyRuns::Both, false},
      {"Family7e46d59", "VORNE.7e46d59", FAMILY7E46D59_PLANT_TEST_INFECTION, FamilyRuns::Root, false},
  };
  return families;
}

bool hasRootRun(const PlantedFamily& family) { return family.runs != FamilyRuns::User; }

bool hasUserRun(const PlantedFamily& family) { return family.runs != FamilyRuns::Root; }

void plantFamiliesForUserRun(PlantedMachine& machine) {
  for (const auto& family : plantedFamilies()) {
    if (hasUserRun(family) && machine.familyPlantedForRoot[family.name]) plantFamilyFor(machine, family, false);
  }
}

int familyRecordCount(const std::string& family, uid_t writer) {
  int count = 0;
  for (const auto& record : engineRecords(engine::kTracerFamilyDomain, writer)) {
    if (record.value(engine::kTracerFamilyRemovedKey) == family) ++count;
  }
  return count;
}

std::vector<std::string> detectionFileNames(const std::string& family, uid_t writer) {
  std::vector<std::string> names;
  for (const auto& record : engineRecords(engine::kTracerLogEventDomain, writer)) {
    if (record.value("com.orvel.message.malware_family") == family &&
        record.value("com.orvel.message.event_type") == "detection") {
      names.push_back(record.value("com.orvel.message.file_name").value_or(""));
    }
  }
  return names;
}

std::vector<std::string> fileActionNames(uid_t writer) {
  std::vector<std::string> names;
  for (const auto& record : engineRecords(engine::kTracerFileActionDomain, writer)) {
    names.push_back(record.value(engine::kTracerFileNameKey).value_or(""));
  }
  return names;
}

std::vector<std::string> settingsNotAsPrinted(const std::vector<std::string>& printed) {
  std::vector<std::string> wrong;
  const auto preferences = vorne::netprefs::Preferences::create("valdrintest.check");
  for (const auto& line : printed) {
    const auto [role, rest] = splitFirstWord(line);
    if (role == "certificate-removed" || role == "certificate-kept") {
      vorne::Data serial;
      for (std::size_t i = 0; i + 1 < rest.size(); i += 2) {
        serial.push_back(static_cast<std::uint8_t>(std::stoi(rest.substr(i, 2), nullptr, 16)));
      }
      if (engine::KeychainUtilities::isCertificateInstalled(serial) != (role == "certificate-kept")) {
        wrong.push_back(line);
      }
    } else if (role == "dns-removed" || role == "dns-kept") {
      const auto [service, address] = splitFirstWord(rest);
      const vorne::Dictionary* entry = preferences ? preferences->serviceEntry(service) : nullptr;
      const vorne::Value* servers = nullptr;
      if (entry != nullptr && entry->contains("DNS")) servers = entry->at("DNS").find("ServerAddresses");
      bool listed = false;
      if (servers != nullptr && servers->asArray() != nullptr) {
        for (const auto& server : *servers->asArray()) listed = listed || server == vorne::Value(address);
      }
      if (listed != (role == "dns-kept")) wrong.push_back(line);
    }
  }
  return wrong;
}

std::vector<std::string> errorMessages(uid_t writer) {
  std::vector<std::string> messages;
  for (const auto& record : engineRecords(engine::kTracerErrorDomain, writer)) {
    messages.push_back(record.value(engine::kTracerErrorKey).value_or(""));
  }
  return messages;
}

std::vector<std::pair<std::string, std::string>> eventRecords(const std::string& family, const std::string& eventType,
                                                              uid_t writer) {
  std::vector<std::pair<std::string, std::string>> events;
  for (const auto& record : engineRecords(engine::kTracerLogEventDomain, writer)) {
    if (record.value("com.orvel.message.malware_family") == family &&
        record.value("com.orvel.message.event_type") == eventType) {
      events.emplace_back(record.value("com.orvel.message.file_name").value_or(""),
                          record.value("com.orvel.message.event_status").value_or(""));
    }
  }
  return events;
}

std::string reportedName(const std::string& path) { return engine::sanitizedPath(vorne::FileURL(path)); }

std::string replyKeyOf(const std::string& pluginName) { return "com.orvel.ValdrinFramework.plugins." + pluginName; }

}  // namespace valdrin::testing
