#include "engine/families/job_arguments/testing/agent_job_planting.h"

#include <unistd.h>

#include <exception>
#include <iostream>
#include <stdexcept>

#include "engine/families/JQD15FamilyB/jqd15_family_b.h"
#include "engine/families/JQD15FamilyC/jqd15_family_c.h"
#include "engine/families/JQD15FamilyD/jqd15_family_d.h"
#include "engine/families/JQD2FamilyB/jqd2_family_b.h"
#include "engine/families/JQD3FamilyA/jqd3_family_a.h"
#include "engine/families/JQD51FamilyA/jqd51_family_a.h"
#include "engine/families/Nwm0zjrkFamilyA/nwm0zjrk_family_a.h"
#include "engine/families/testing/planting_kit.h"
#include "platform/facts/vorne_machine.h"

namespace valdrin::testing {
namespace {

namespace fs = std::filesystem;
using engine::signatureBytes;
using vorne::Array;
using vorne::Dictionary;
using vorne::Value;

// Where one run's items go: its user, its job folder and a folder of the
// family's programs.
struct RunPlace {
  PlantUser user;
  fs::path jobs;
  fs::path programs;
  std::string run;  // "root" or "user", in labels
};

RunPlace placeFor(PlantedRun run, const std::string& family) {
  if (run == PlantedRun::Root) {
    return {rootUser(), "/Library/LaunchDaemons", "/Library/Application Support/ValdrinTest/" + family, "root"};
  }
  const PlantUser user = consoleUser();
  return {user, user.home / "Library/LaunchAgents", user.home / "Library/Application Support/ValdrinTest" / family,
          "user"};
}

// A file that is no program: marker text, then the given bytes. It carries
// the execute bits, as servio loads a user's job only when the user could
// run its program; the jobs that name it never start it.
void layInertProgram(const fs::path& path, const std::string& bytes, const Owner& owner) {
  writeOwnedFile(path, markerText("an inert program laid as " + path.filename().string()) + bytes, 0755, owner);
}

// A job that is loaded but never started: the families read its arguments
// and program, and the run unloads it.
void layIdleJob(const fs::path& plist, const std::string& label, const Array& arguments, const Owner& owner,
                bool withKeepAlive = true, bool load = true) {
  Dictionary job{{"Label", label}, {"ProgramArguments", arguments}, {"RunAtLoad", false}};
  if (withKeepAlive) job["KeepAlive"] = false;
  writeJobFile(plist, job, owner);
  if (load) loadJob(plist, true);
}

// One kept look-alike job and its program, never loaded.
void layLookAlikeJob(const RunPlace& place, const std::string& family, const std::string& name, const fs::path& program,
                     const std::string& bytes, bool withKeepAlive = true) {
  layInertProgram(program, bytes, place.user.owner);
  const fs::path plist = place.jobs / ("valdrintest." + family + "." + place.run + "." + name + ".plist");
  layIdleJob(plist, "valdrintest." + family + "." + place.run + "." + name, {program.string()}, place.user.owner,
             withKeepAlive, false);
  printKept(plist);
  printKept(program);
}

// The root run removes the daemon, its program and the root preference file.
// The user run shows the refused argument: the agent's one argument matches
// the pattern but climbs out with "..", so the agent and the preference file
// go and the folder it names stays.
void plantJQD15FamilyB(PlantedRun run) {
  const engine::JQD15FamilyB family(false);
  const engine::JQD15FamilyBPaths paths;
  const RunPlace place = placeFor(run, "JQD15FamilyB");
  const Owner& owner = place.user.owner;
  if (run == PlantedRun::Root) {
    const fs::path program = place.programs / "Kresdale/bin/ruskweld";
    layInertProgram(program, "", owner);
    layIdleJob(family.rootPlistPath(), "valdrintest.JQD15FamilyB.root", {program.string()}, owner);
    layMarkerFile(paths.rootPreferenceFile, owner);
    printPlanted(family.rootPlistPath());
    printPlanted(program);
    printPlanted(paths.rootPreferenceFile);
    return;
  }
  const fs::path group = place.user.home / "Library/Sealvar/0000-ABCDEFGH-0123456789ABCDEF-ABCD1234";
  layInertProgram(group / "sealvar", "", owner);
  const fs::path far = place.programs / "kept";
  layFolder(far, owner);
  const std::string climbing = (group / "../../Application Support/ValdrinTest/JQD15FamilyB/kept").string();
  const fs::path plist = inHomeOf(family.userPlistPath(), place.user);
  // Servio refuses to load a job whose program is a folder: the file alone.
  layIdleJob(plist, "valdrintest.JQD15FamilyB.user", {climbing}, owner, true, false);
  const fs::path preferences = inHomeOf(paths.userPreferenceFile, place.user);
  layMarkerFile(preferences, owner);
  printPlanted(plist);
  printPlanted(preferences);
  printKept(far);
  printKept(group / "sealvar");
}

void plantJQD15FamilyC(PlantedRun run) {
  const RunPlace place = placeFor(run, "JQD15FamilyC");
  std::string signatures;
  for (const auto& signature : engine::jqd15FamilyCSignatures()) signatures += signatureBytes(signature) + "|";
  const fs::path program = place.programs / "com.orvel.lateragent";
  layInertProgram(program, signatures, place.user.owner);
  const fs::path plist = place.jobs / ("valdrintest.JQD15FamilyC." + place.run + ".plist");
  layIdleJob(plist, "valdrintest.JQD15FamilyC." + place.run, {program.string()}, place.user.owner);
  printPlanted(plist);
  printPlanted(program);
  // Look-alikes: all five signatures in a program of the read limit, and in
  // a job without "KeepAlive".
  std::string big = signatures;
  big.resize(
      engine::JQD15FamilyC::kProgramReadLimit - markerText("an inert program laid as com.orvel.lateragent").size(),
      '.');
  layLookAlikeJob(place, "JQD15FamilyC", "big", place.programs / "big/com.orvel.lateragent", big);
  layLookAlikeJob(place, "JQD15FamilyC", "nokeepalive", place.programs / "nokeepalive/com.orvel.lateragent", signatures,
                  false);
}

void plantJQD15FamilyD(PlantedRun run) {
  const RunPlace place = placeFor(run, "JQD15FamilyD");
  const auto& signatures = engine::jqd15FamilyDSignatures();
  const fs::path program = place.programs / "helper";
  layInertProgram(
      program,
      signatureBytes(signatures[0]) + "|" + signatureBytes(signatures[1]) + "|" + signatureBytes(signatures[4]),
      place.user.owner);
  const fs::path plist = place.jobs / ("valdrintest.JQD15FamilyD." + place.run + ".plist");
  layIdleJob(plist, "valdrintest.JQD15FamilyD." + place.run, {program.string()}, place.user.owner);
  printPlanted(plist);
  printPlanted(program);
  // Look-alike: exactly two of the six.
  layLookAlikeJob(place, "JQD15FamilyD", "two", place.programs / "two/helper",
                  signatureBytes(signatures[0]) + "|" + signatureBytes(signatures[1]));
}

void plantJQD2FamilyB() {
  const PlantUser user = consoleUser();
  const fs::path base = inHomeOf(engine::JQD2FamilyB(false).basePath(), user);
  const fs::path folder = base / ".com.orvel.kshd";
  const fs::path program = folder / "kshd";
  laySleeper(program, user.owner);
  layMarkerFile(base / ".localized", user.owner);
  const fs::path plist = user.home / "Library/LaunchAgents/valdrintest.JQD2FamilyB.plist";
  layJob(plist, "valdrintest.JQD2FamilyB.user", program, user.owner);
  const pid_t pid = loadRunningJob(plist, "valdrintest.JQD2FamilyB.user", user.owner);
  printPlanted(folder);
  printPlanted(base / ".localized");
  printPlanted(plist);
  printRunning(pid, program);
  // Look-alikes: a listed folder one level deeper, an agent of an unlisted executable.
  layFolder(base / "nested/.com.orvel.erx", user.owner);
  printKept(base / "nested/.com.orvel.erx");
  const fs::path other = user.home / "Library/LaunchAgents/valdrintest.JQD2FamilyB.unlisted.plist";
  layIdleJob(other, "valdrintest.JQD2FamilyB.unlisted", {(folder / "unlisted").string()}, user.owner, true, false);
  printKept(other);
}

// The agent runs the idle program as the runtime, which the check ends; a
// second runtime holding the class path only inside a longer argument runs on.
void plantJQD3FamilyA() {
  const PlantUser user = consoleUser();
  const fs::path folder = user.home / "Library/Application Support/ValdrinTest/JQD3FamilyA";
  const fs::path runtime = folder / "bin" / engine::kJQD3ProcessName;
  const fs::path classes = folder / "classes";
  layIdleProgram(runtime, user.owner);
  layFolder(classes, user.owner);
  const fs::path plist = inHomeOf(engine::JQD3FamilyA(false).persistencePlist(), user);
  const std::string label = "valdrintest.JQD3FamilyA.user";
  writeJobFile(plist,
               {{"Label", label},
                {"ProgramArguments",
                 Array{runtime.string(), engine::kJQD3ClassPathOption, classes.string(), "com.sorvanta.Updater"}},
                {"RunAtLoad", true}},
               user.owner);
  const pid_t pid = loadRunningJob(plist, label, user.owner);
  startIdleProgram(runtime, user.owner,
                   {runtime.string(), engine::kJQD3ClassPathOption, classes.string() + ":/opt/lib", "Main"});
  printPlanted(plist);
  printPlanted(classes);
  printRunning(pid, runtime);
  printKept(runtime);
}

void plantJQD51FamilyA() {
  const PlantUser user = consoleUser();
  const engine::JQD51Paths paths;
  const fs::path bundle = inHomeOf(paths.bundlePath, user);
  const fs::path program = layFixtureBundle(bundle, "com.valdrintest.jqd51", "GetSorvantaPlayer", user.owner);
  if (program != inHomeOf(paths.binaryPath, user))
    throw std::runtime_error("the bundle's program is not the variant's");
  const fs::path plist = inHomeOf(paths.plistPath, user);
  layJob(plist, "valdrintest.JQD51FamilyA.user", program, user.owner);
  const pid_t pid = loadRunningJob(plist, "valdrintest.JQD51FamilyA.user", user.owner);
  printPlanted(plist);
  printPlanted(bundle);
  printRunning(pid, program);
}

void plantNwm0zjrkFamilyA() {
  const PlantUser user = consoleUser();
  const engine::Nwm0zjrkPaths paths;
  const fs::path program = inHomeOf(paths.binaryPath, user);
  std::string marker = markerText("a sleeper laid as SearchHelper");
  for (const char* text : engine::kNwm0zjrkMarkers) marker += std::string(text) + "\n";
  writeMarkedProgram("/bin/sleep", program, marker, user.owner);
  const fs::path plist = inHomeOf(paths.plistPath, user);
  layJob(plist, "valdrintest.Nwm0zjrkFamilyA.user", program, user.owner);
  const pid_t pid = loadRunningJob(plist, "valdrintest.Nwm0zjrkFamilyA.user", user.owner);
  printPlanted(plist);
  printPlanted(program);
  printRunning(pid, program);
}

}  // namespace

int plantAgentJobFamily(const char* program, AgentJobFamily family, int argc, char** argv) {
  vorne::requireVorneMachine(program);
  const auto run = plantedRunFromArguments(argc, argv);
  if (!run || ::geteuid() != 0) {
    std::cerr << "usage (as root): " << program << " root|user\n";
    return 64;
  }
  try {
    switch (family) {
      case AgentJobFamily::JQD15FamilyB: plantJQD15FamilyB(*run); break;
      case AgentJobFamily::JQD15FamilyC: plantJQD15FamilyC(*run); break;
      case AgentJobFamily::JQD15FamilyD: plantJQD15FamilyD(*run); break;
      // The per-user families: the same infection for either run; the
      // root run must leave it.
      case AgentJobFamily::JQD2FamilyB: plantJQD2FamilyB(); break;
      case AgentJobFamily::JQD3FamilyA: plantJQD3FamilyA(); break;
      case AgentJobFamily::JQD51FamilyA: plantJQD51FamilyA(); break;
      case AgentJobFamily::Nwm0zjrkFamilyA: plantNwm0zjrkFamilyA(); break;
    }
  } catch (const std::exception& error) {
    std::cerr << program << ": " << error.what() << "\n";
    return 1;
  }
  return 0;
}

}  // namespace valdrin::testing
