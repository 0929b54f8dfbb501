// The executor through the machine's own hub in a Vorne machine: jobs
// loaded under the built servio, helper processes (copies of /bin/sleep),
// proxies set with vorne-netprefs, extensions registered with vorne-apps,
// and plain files.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "dsl/conditions/process_conditions.h"
#include "dsl/conditions/service_conditions.h"
#include "dsl/conditions/file_conditions.h"
#include "dsl/conditions/yara_rule_cache.h"
#include "dsl/executor/remediator.h"
#include "dsl/executor/system_items.h"
#include "framework/files/path/path_protocols.h"
#include "framework/files/path/plugin_path.h"
#include "framework/runtime/hub/api_helpers_protocol.h"
#include "framework/system/network/network_settings_protocols.h"
#include "framework/system/ostrevane/ostrevane_protocols.h"
#include "framework/system/servio/servio_protocols.h"
#include "platform/appregistry/testing/bundle_fixture.h"
#include "platform/servio/testing/machine_servio.h"
#include "platform/values/plist_io.h"
#include "plugins/frame/remediation_run.h"

// POSIX leaves this declaration to the program. Both spawn helpers below pass it on, so the
// children inherit the test's own environment.
extern char** environ;

namespace valdrin::dsl {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Code = ValdrinPluginCompletionStatus::Code;
using vorne::servio::testing::eventually;
using vorne::servio::testing::job;
using vorne::servio::testing::RunningServio;
using vorne::servio::testing::writeJob;

const fs::path kEvilFolder = "/Library/Application Support/Evil";

// Flattens each status to its numeric code, a blank and its description, in the order reported, so
// one string comparison checks code, wording and position together.
std::vector<std::string> described(const VDPluginStatusCollator& collator) {
  std::vector<std::string> lines;
  for (const auto& status : collator.statuses) {
    lines.push_back(std::to_string(static_cast<int>(status.statusCode())) + " " + status.description());
  }
  return lines;
}

std::shared_ptr<VDPluginPathProtocol> entry(const fs::path& path) {
  return VDPluginPath::makeEntry(fileURLForPath(path.string()));
}

// A copy of /bin/sleep at `path`, root's, mode 0755.
void copySleep(const fs::path& path) {
  fs::create_directories(path.parent_path());
  fs::copy_file("/bin/sleep", path, fs::copy_options::overwrite_existing);
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
}

// Runs a tool to its end and returns its exit code; -1 stands both for a tool that did not start
// and for one ended by a signal. The first argument must be a path, because posix_spawn does not
// search PATH.
int runTool(const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  // posix_spawn wants writable char pointers, so the strings are copied first. The copies must not
  // be resized or destroyed once argv points into them.
  std::vector<std::string> copies = arguments;
  for (auto& argument : copies) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A helper process of this test, reaped when the fixture ends.
class Helper {
 public:
  // The 1000 seconds are meant to outlast the test, so that an early end can be put down to a kill
  // by the executor and not to sleep finishing by itself.
  explicit Helper(const fs::path& program) {
    std::string path = program.string();
    std::string seconds = "1000";
    char* argv[] = {path.data(), seconds.data(), nullptr};
    EXPECT_EQ(::posix_spawn(&pid_, path.c_str(), nullptr, nullptr, argv, environ), 0);
  }
  // Leaves a child alone once wasKilled() has collected it: after that its pid may belong to
  // another process, and a second kill could hit a stranger.
  ~Helper() {
    if (!reaped_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  // A copy would hold the same pid, and both destructors would try to kill and collect it.
  Helper(const Helper&) = delete;
  Helper& operator=(const Helper&) = delete;

  // Whether it ended by SIGKILL (waits for it).
  bool wasKilled() {
    // Blocks until the child ends, so use it where a kill is expected. It also collects the child,
    // so a second call finds nothing to wait for and returns false.
    int status = 0;
    if (::waitpid(pid_, &status, 0) != pid_) return false;
    reaped_ = true;
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  }
  // With WNOHANG waitpid returns 0 at once while the child is still alive, so this check does not
  // block as wasKilled() does.
  bool running() const { return !reaped_ && ::waitpid(pid_, nullptr, WNOHANG) == 0; }

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
};

// A listing that throws reads as not loaded, which lets a poll through eventually() carry on while
// servio cannot answer yet.
bool loaded(const std::string& label) {
  try {
    for (const auto& found : VDAPI().servio()->getLoadedDaemons()) {
      if (found->label() == label) return true;
    }
  } catch (const std::exception&) {
  }
  return false;
}

// Stricter than loaded(): the job must also have a process. The first job with the label decides,
// and a failed listing again reads as false.
bool loadedAndRunning(const std::string& label) {
  try {
    for (const auto& found : VDAPI().servio()->getLoadedDaemons()) {
      if (found->label() == label) return found->asProcess() != nullptr;
    }
  } catch (const std::exception&) {
  }
  return false;
}

ServiceConditions labelIs(const std::string& label) {
  return asServiceConditions(KeyValue({{"Label", Value::String(label)}}));
}

std::string daemonPlist(const std::string& label) { return "/Library/LaunchDaemons/" + label + ".plist"; }

// The job file is named after the label, so the tests can look for its removal through
// daemonPlist(). KeepAlive makes it a job that asks to stay up, which a run has to unload and not
// just kill.
void writeDaemon(const std::string& label, const fs::path& program) {
  writeJob(daemonPlist(label), job(label, {program.string(), "1000"}, {{"KeepAlive", vorne::Value(true)}}));
}

// A bundle whose Contents/Info.plist names `executable`, a copy of sleep.
fs::path makeBundle(const fs::path& bundle, const std::string& executable) {
  // The name goes both into CFBundleExecutable and onto the copied program below, and that
  // agreement is what makes the program the bundle's main executable. A job that runs any other
  // file in the bundle counts as running a helper.
  vorne::apps::testing::writeText(bundle / "Contents" / "Info.plist",
                                  vorne::writeXmlPropertyList(vorne::Value(vorne::Dictionary{
                                      {"CFBundleIdentifier", vorne::Value("com.example." + executable)},
                                      {"CFBundleExecutable", vorne::Value(executable)}})));
  copySleep(bundle / "Contents" / "Vorne" / executable);
  return bundle;
}

class ExecutorMachine : public ::testing::Test {
 protected:
  void SetUp() override { VDAPI(); }

  // The remediator lives for this call only and points at collator_, so statuses pile up in the
  // fixture from one call to the next. A test that runs twice has to clear them in between.
  ValdrinPluginCompletionStatus run(RemediationList declared) {
    BasicRemediator remediator(collator_, Remediations(std::move(declared)));
    return runRemediator(remediator);
  }

  // The callback does nothing; the tests read the statuses the collator stores.
  VDPluginStatusCollator collator_{[](const auto&, const auto&, const auto&, const auto&) {}};
};

TEST_F(ExecutorMachine, AWholeRunRemediatesEveryKindInStageOrder) {
  ASSERT_EQ(runTool({VORNE_NETPREFS_TOOL, "set-proxy", "Wi-Fi", "http", "127.0.0.1", "8080"}), 0);
  copySleep(kEvilFolder / "evil-daemon");
  copySleep(kEvilFolder / "evil-helper");
  vorne::apps::testing::writeText(kEvilFolder / "marker.txt", "marker");
  vorne::apps::testing::writeText(kEvilFolder / "cache.db", "cache");
  writeDaemon("com.test.evil", kEvilFolder / "evil-daemon");
  writeDaemon("com.test.clean", "/bin/sleep");
  // Started directly by the test and not by servio, so the process record is what has to end it;
  // no job refers to it.
  Helper helper(kEvilFolder / "evil-helper");
  RunningServio servio(SERVIO_PROGRAM);
  // Both jobs must be up before the run: the service stage matches what is loaded at that moment,
  // and a job still starting could be missed.
  ASSERT_TRUE(eventually([] { return loadedAndRunning("com.test.evil") && loadedAndRunning("com.test.clean"); }));

  // The records are declared in the reverse of the stage order (file, process, service, proxy), so
  // the order of the statuses below comes from the executor and not from the list.
  const auto status = run({
      FileRemediation{.filepath = entry(kEvilFolder / "marker.txt")},
      ProcessRemediation{.deleteExecutable = true, .conditions = asProcessConditions(ProcessName(Value::String("evil-helper")))},
      ServiceRemediation{.conditions = labelIs("com.test.evil"),
                         .followUpRemediations = {FileRemediation{.filepath = entry(kEvilFolder / "cache.db")}}},
      ProxyRemediation{.hosts = {"127.0.0.1"}, .ports = {8080}},
  });

  const auto lines = described(collator_);
  // The first pass gives eight lines, one for the proxy, five for the service, one for the process
  // and one for marker.txt. The second pass adds one for each of its two follow-ups, which makes
  // ten.
  ASSERT_EQ(lines.size(), 10u) << ::testing::PrintToString(lines);
  EXPECT_EQ(lines[0], "23 Success - Proxy host: 127.0.0.1 port: 8080");
  // A service match reports each of its five actions on a line of its own, numbered from 1 to 5.
  for (int step = 1; step <= 5; ++step) {
    EXPECT_EQ(lines[step], "23 Success - Service: com.test.evil [" + std::to_string(step) + "/5]");
  }
  EXPECT_THAT(lines[6], ::testing::StartsWith("23 Success - Process: VDProcess["));
  EXPECT_EQ(lines[7], "23 Success - File: " + entry(kEvilFolder / "marker.txt")->description());
  // The next pass: the service's follow-up, then the killed process's executable.
  EXPECT_EQ(lines[8], "23 Success - File: " + entry(kEvilFolder / "cache.db")->description());
  EXPECT_EQ(lines[9], "23 Success - File: " + entry(kEvilFolder / "evil-helper")->description());
  EXPECT_EQ(status.statusCode(), Code::ThreatRemediated);

  EXPECT_TRUE(VDAPI().networkSettings()->getProxies().empty());
  EXPECT_TRUE(helper.wasKilled());
  // Polled, because the job may still be listed for a moment after the run has returned.
  EXPECT_TRUE(eventually([] { return !loaded("com.test.evil"); }));
  // The untouched second job shows that the label condition picked out one job and the stage did
  // not sweep up its neighbour, although both were loaded alike.
  EXPECT_TRUE(loaded("com.test.clean"));
  EXPECT_TRUE(fs::exists(daemonPlist("com.test.clean")));
  for (const char* gone : {"evil-daemon", "evil-helper", "marker.txt", "cache.db"}) {
    EXPECT_FALSE(fs::exists(kEvilFolder / gone)) << gone;
  }
  EXPECT_FALSE(fs::exists(daemonPlist("com.test.evil")));
}

TEST_F(ExecutorMachine, ReportOnlyMatchesAreReportedAndLeaveEverythingInPlace) {
  ASSERT_EQ(runTool({VORNE_NETPREFS_TOOL, "set-proxy", "Wi-Fi", "http", "127.0.0.1", "8080"}), 0);
  copySleep(kEvilFolder / "evil-daemon");
  copySleep(kEvilFolder / "evil-helper");
  vorne::apps::testing::writeText(kEvilFolder / "marker.txt", "marker");
  writeDaemon("com.test.evil", kEvilFolder / "evil-daemon");
  Helper helper(kEvilFolder / "evil-helper");
  RunningServio servio(SERVIO_PROGRAM);
  ASSERT_TRUE(eventually([] { return loadedAndRunning("com.test.evil"); }));

  // Their follow-ups are handed on and carried out under their own records
  // (here report-only too).
  const RemediationList followUp = {FileRemediation{.reportOnly = true, .filepath = entry(kEvilFolder / "marker.txt")}};
  // Each of the four records matches, so the next pass receives four copies of the follow-up.
  // Those have no follow-ups of their own, which ends the run after two passes.
  const auto status = run({
      ProxyRemediation{.reportOnly = true, .followUpRemediations = followUp, .hosts = {"127.0.0.1"}, .ports = {8080}},
      ServiceRemediation{.reportOnly = true, .conditions = labelIs("com.test.evil"), .followUpRemediations = followUp},
      ProcessRemediation{.reportOnly = true, .followUpRemediations = followUp,
                         .conditions = asProcessConditions(ProcessName(Value::String("evil-helper")))},
      FileRemediation{.reportOnly = true, .followUpRemediations = followUp, .filepath = entry(kEvilFolder / "marker.txt")},
  });

  // Three lines for four records: a file matched by report-only records alone is kept without a
  // status, and the same holds for the four follow-ups on marker.txt in the second pass.
  EXPECT_THAT(described(collator_), ElementsAre("21 Proxy host: 127.0.0.1 port: 8080", "21 Service com.test.evil",
                                                "21 ThreatDetected"));
  EXPECT_EQ(status.statusCode(), Code::ThreatDetected);
  EXPECT_EQ(VDAPI().networkSettings()->getProxies().size(), 1u);
  // Checked without blocking, since the helper is expected to be alive; wasKilled() would wait
  // here for the whole sleep.
  EXPECT_TRUE(helper.running());
  EXPECT_TRUE(loadedAndRunning("com.test.evil"));
  for (const char* kept : {"evil-daemon", "evil-helper", "marker.txt"}) {
    EXPECT_TRUE(fs::exists(kEvilFolder / kept)) << kept;
  }
}

TEST_F(ExecutorMachine, UnloadOnlyKeepsTheExecutableAndBundlesGoOnlyWithTheirMainExecutable) {
  copySleep(kEvilFolder / "unload-agent");
  const auto evilApp = makeBundle("/Applications/Evil.app", "Evil");
  const auto legitApp = makeBundle("/Applications/Legit.app", "Legit");
  // The planted helper sits in the bundle but is not what Info.plist names, so its job must not
  // cost the application more than this one file.
  copySleep(legitApp / "Contents" / "Resources" / "helper");
  writeDaemon("com.test.unload", kEvilFolder / "unload-agent");
  writeDaemon("com.test.bundle", evilApp / "Contents" / "Vorne" / "Evil");
  writeDaemon("com.test.planted", legitApp / "Contents" / "Resources" / "helper");
  RunningServio servio(SERVIO_PROGRAM);
  ASSERT_TRUE(eventually([] {
    return loadedAndRunning("com.test.unload") && loadedAndRunning("com.test.bundle") &&
           loadedAndRunning("com.test.planted");
  }));

  // The first two records match the same job and disagree about its executable. The one that asks
  // for less wins: a single unload-only match is enough to keep the file.
  const auto status = run({
      ServiceRemediation{.conditions = labelIs("com.test.unload")},
      ServiceRemediation{.unloadOnly = true, .conditions = labelIs("com.test.unload")},
      ServiceRemediation{.deleteBundleToo = true, .conditions = labelIs("com.test.bundle")},
      ServiceRemediation{.deleteBundleToo = true, .conditions = labelIs("com.test.planted")},
  });
  EXPECT_EQ(status.statusCode(), Code::ThreatRemediated) << ::testing::PrintToString(described(collator_));
  // Statuses are counted by job and not by record: three jobs with five actions each make 15,
  // although four records matched.
  EXPECT_EQ(collator_.statuses.size(), 15u);

  // Job file and loaded job go in all three cases; the flags on the records change what happens to
  // the executable and its bundle.
  for (const char* label : {"com.test.unload", "com.test.bundle", "com.test.planted"}) {
    EXPECT_TRUE(eventually([label] { return !loaded(label); })) << label;
    EXPECT_FALSE(fs::exists(daemonPlist(label))) << label;
  }
  EXPECT_TRUE(fs::exists(kEvilFolder / "unload-agent"));
  EXPECT_FALSE(fs::exists(evilApp));
  // The helper goes as the job's executable while the application stays. A label condition says
  // nothing about an executable, so it gives no ground for taking a bundle whose main executable
  // is another file.
  EXPECT_FALSE(fs::exists(legitApp / "Contents" / "Resources" / "helper"));
  EXPECT_TRUE(fs::exists(legitApp / "Contents" / "Vorne" / "Legit"));
  EXPECT_TRUE(fs::exists(legitApp / "Contents" / "Info.plist"));
}

TEST_F(ExecutorMachine, FollowUpsThatKeepMatchingStopAtTheCap) {
  // Persistence that plants itself again under a new label each time it is
  // found; the record declares itself again on every match.
  copySleep(kEvilFolder / "evil-daemon");
  writeDaemon("com.test.evil.1", kEvilFolder / "evil-daemon");
  RunningServio servio(SERVIO_PROGRAM);
  int planted = 1;
  // Unload-only, because every replanted job runs the same evil-daemon: deleting it on the first
  // match would leave the later jobs without a program.
  ServiceRemediation replanting{.unloadOnly = true,
                                .conditions = asServiceConditions(KeyValue({{"Label", Value::Pattern("^com\\.test\\.evil\\.")}}))};
  // The record is captured by reference and copied when the callback runs, by which time it
  // already holds this callback. The copy handed on can therefore replant again in the next pass.
  replanting.onMatchCallbacks.push_back([&](const auto&) {
    ++planted;
    writeDaemon("com.test.evil." + std::to_string(planted), kEvilFolder / "evil-daemon");
    return std::vector<AnyRemediationConvertible>{RemediationList{replanting}};
  });

  const auto status = run({replanting});
  const auto lines = described(collator_);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "1 Remediation stopped after 16 passes with 1 follow-ups still pending");
  // The counter starts at 1 and each of the 16 passes finds one job and plants one more, giving
  // 17. The job planted last is the one whose follow-up is still pending when the run stops.
  EXPECT_EQ(planted, static_cast<int>(kMaximumRemediationPasses) + 1);
  // Partial, because the removals that succeeded stand next to the failure reported for the cap.
  EXPECT_EQ(status.statusCode(), Code::ThreatPartiallyRemediated);
}

// The registry's records of every point are matched; the extension bundles
// matched are removed, each once, and the application holding them stays.
TEST_F(ExecutorMachine, MatchedExtensionsOfAnyPointAreRemovedEachOnce) {
  const auto app = vorne::apps::testing::makeApplication("/Applications/Reader.app", "com.example.reader");
  const auto evil = vorne::apps::testing::makeExtension(app, "Evil.appex", "com.evil.ext", kLorwynExtensionPoint);
  // Registered under another extension point than Evil.appex, so that the second run below can
  // match an extension the usual point would not list.
  const auto share = vorne::apps::testing::makeExtension(app, "Share.appex", "com.example.share", "com.example.share");
  ASSERT_EQ(runTool({VORNE_APPS_TOOL, "register", app.string()}), 0);

  const auto identifierIs = [](const std::string& identifier) {
    return AnyLorwynAppExtensionCondition(
        std::any(), [identifier](const auto& extension) { return extension->bundleIdentifier == identifier; });
  };
  // Two equal records match one extension. It is deleted and reported once, so the second match
  // adds no further status.
  const auto status = run({
      LorwynAppExtensionRemediation{.conditions = {identifierIs("com.evil.ext")}},
      LorwynAppExtensionRemediation{.conditions = {identifierIs("com.evil.ext")}},
  });
  EXPECT_THAT(described(collator_), ElementsAre("23 Success - Lorwyn App Extension: " + entry(evil)->description()));
  EXPECT_EQ(status.statusCode(), Code::ThreatRemediated);
  EXPECT_FALSE(fs::exists(evil));
  EXPECT_TRUE(fs::exists(share));

  // Without this the success of the first run would still be in the collator and could decide the
  // second result by itself.
  collator_.statuses.clear();
  EXPECT_EQ(run({LorwynAppExtensionRemediation{.conditions = {identifierIs("com.example.share")}}}).statusCode(),
            Code::ThreatRemediated);
  EXPECT_FALSE(fs::exists(share));
  EXPECT_TRUE(fs::exists(app / "Contents" / "Info.plist"));
}

// Rules that match everything (every job's program, every program of ours,
// our files by name) leave the system alone: its bundle, programs, jobs and
// their files, and its running processes. A job whose program links to an
// operating-system program loses its link, never that program.
TEST_F(ExecutorMachine, RulesThatMatchEverythingLeaveTheSystemAlone) {
  const fs::path bundle = kSystemBundlePath;
  const fs::path service = bundle / "Contents/Library/LaunchServices/ValdrinPluginService";
  const fs::path scheduler = bundle / "Contents/Vorne/Valdrin";
  const fs::path serviceJob = "/System/Library/LaunchDaemons/com.orvel.ValdrinFramework.PluginService.plist";
  const fs::path schedulerJob = "/System/Library/LaunchDaemons/com.orvel.Valdrin.daemon.plist";
  // A precondition: without the installed files the checks at the end that they were kept would
  // say nothing.
  ASSERT_TRUE(fs::exists(service) && fs::exists(scheduler)) << "the machine carries the installed build";
  // The startup job would run a whole scan under this servio. The machine's
  // metadata index daemon is the platform's, not ours: a rule that matches
  // every job would take it too, which is not what this test looks at.
  fs::remove("/System/Library/LaunchDaemons/com.orvel.Valdrin.startup.plist");
  fs::remove("/System/Library/LaunchDaemons/com.orvel.vaskernd.plist");
  fs::create_directories(kEvilFolder);
  // The job's program is a link into the operating system, which separates the two things the
  // executor may delete: the link itself and the file it leads to.
  fs::create_symlink("/bin/sleep", kEvilFolder / "sleeper");
  writeDaemon("com.test.system-link", kEvilFolder / "sleeper");
  RunningServio servio(SERVIO_PROGRAM);
  ASSERT_TRUE(eventually([] { return loadedAndRunning("com.orvel.Valdrin.daemon") && loadedAndRunning("com.test.system-link"); }));

  // The condition is the constant true, so the rule matches whatever content it is given and puts
  // no limit of its own on the jobs it selects.
  const auto everything = yaraMatcher("rule everything { condition: true }");
  // includePlatform lifts the filter that would otherwise pass over platform processes, and the
  // path conditions name the system's programs outright. If those processes survive, it is not
  // because the rules failed to reach them.
  RemediationList declared = {
      ServiceRemediation{.conditions = asServiceConditions(ExecutableYara(everything))},
      ServiceRemediation{.deleteBundleToo = true, .conditions = asServiceConditions(ExecutablePath(Value::Wildcard()))},
      ProcessRemediation{.deleteExecutable = true, .includePlatform = true,
                         .conditions = asProcessConditions(ProcessMainExecutable(FilePath(Value::StringPrefix(bundle.string()))))},
      ProcessRemediation{.deleteExecutable = true, .includePlatform = true,
                         .conditions = asProcessConditions(ProcessMainExecutable(FilePath(Value::StringGroup({"/usr/sbin/servio", "/usr/bin/servioctl"}))))},
  };
  for (const fs::path& ours : {bundle, service, scheduler, serviceJob, schedulerJob, fs::path("/Library/Orvel"),
                               fs::path("/usr/sbin/servio"), bundle / "Contents/Vorne"}) {
    // A file record without conditions matches whatever stands at its path, so each of these asks
    // plainly for a deletion.
    declared.push_back(FileRemediation{.filepath = entry(ours)});
  }
  const auto status = run(declared);

  // Only the planted job was remediated: its link is gone, its program stays.
  EXPECT_EQ(status.statusCode(), Code::ThreatRemediated) << ::testing::PrintToString(described(collator_));
  // Stricter than the final status: a line about any other item, even a failed attempt, would show
  // that the executor had tried to act on the system.
  for (const auto& line : described(collator_)) EXPECT_THAT(line, ::testing::HasSubstr("com.test.system-link"));
  // symlink_status looks at the link itself; a plain exists() would follow it and answer for the
  // program behind it.
  EXPECT_FALSE(fs::exists(fs::symlink_status(kEvilFolder / "sleeper")));
  EXPECT_TRUE(fs::exists("/bin/sleep"));
  EXPECT_TRUE(eventually([] { return !loaded("com.test.system-link"); }));

  for (const auto& kept : {service, scheduler, serviceJob, schedulerJob, bundle / "Contents/Info.plist"}) {
    EXPECT_TRUE(fs::exists(kept)) << kept;
  }
  EXPECT_TRUE(loadedAndRunning("com.orvel.Valdrin.daemon"));
  EXPECT_TRUE(loaded("com.orvel.ValdrinFramework.PluginService"));
  // The servio started by this test is itself named by a process record above, so it has to
  // outlive the run.
  EXPECT_TRUE(servio.running());
}

}  // namespace
}  // namespace valdrin::dsl
