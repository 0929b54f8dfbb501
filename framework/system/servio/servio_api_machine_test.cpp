// The job API over a Vorne machine: jobs in every standard folder, loaded
// jobs from a scripted service manager, the removal steps with their events,
// and the encoder.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "framework/files/path/testing/recording_links.h"
#include "framework/system/servio/launch_daemon_agent_encoder.h"
#include "framework/system/servio/servio_api.h"
#include "framework/system/servio/servio_error.h"
#include "framework/system/servio/servio_job.h"
#include "framework/system/servio/testing/servio_doubles.h"
#include "platform/json/json.h"
#include "platform/log/testing.h"
#include "platform/values/plist_io.h"

namespace valdrin {
namespace {

using testing::FakeProcessAPI;
using testing::RecordingJobReporter;
using testing::ScriptedJobManager;
using vorne::servio::Domain;
using vorne::servio::RemoveOutcome;
using Status = ValdrinPluginCompletionStatus;

namespace fs = std::filesystem;

// An empty list gives an empty array value, which the job constructor treats differently from an
// absent key.
vorne::Value strings(std::vector<std::string> values) {
  vorne::Array array;
  for (auto& value : values) array.emplace_back(std::move(value));
  return vorne::Value(std::move(array));
}

// Creates the parent folders first, so tests can write to standard folders the machine may lack.
// The stream closes at the end of the statement, and the file is complete on return.
void writeFile(const std::string& path, const std::string& bytes) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

void writePlist(const std::string& path, const vorne::Value& plist) { writeFile(path, vorne::writeXmlPropertyList(plist)); }

// There is no Program key, so the job takes its executable from the first element: jobNamed("a",
// "/bin/true") gives the executable /bin/true and the arguments {"--run"}.
vorne::Dictionary jobNamed(const std::string& label, const std::string& program) {
  return {{"Label", vorne::Value(label)}, {"ProgramArguments", strings({program, "--run"})}};
}

// rfind with position 0 matches only at the start of a line, so callers can leave off a tail such
// as an error detail.
bool hasLine(const std::vector<std::string>& lines, const std::string& start) {
  return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) { return line.rfind(start, 0) == 0; });
}

// The folders may also hold the machine's own jobs, so other labels are dropped; order and
// duplicates among the test jobs are kept.
std::vector<std::string> testLabels(const ValdrinPluginServioAPIProtocol::Jobs& jobs) {
  std::vector<std::string> labels;
  for (const auto& job : jobs) {
    if (job->label().rfind("com.test.", 0) == 0) labels.push_back(job->label());
  }
  return labels;
}

// Members are built in the order they are declared, so the log captures from the start and links
// exists before api copies it. The doubles are held by shared pointers: a test that scripts
// manager or processes later changes what api and its jobs see.
class ServioAPIMachine : public ::testing::Test {
 protected:
  vorne::log::testing::CapturedLog log;
  testing::RecordingFileAPILinks files;
  std::shared_ptr<FakeProcessAPI> processes = std::make_shared<FakeProcessAPI>();
  std::shared_ptr<ScriptedJobManager> manager = std::make_shared<ScriptedJobManager>();
  VDServioLinks links{files.api, processes, manager};
  ValdrinPluginServioAPI api{links};
  RecordingJobReporter reporter;

  // Builds the job straight from a file, without a folder listing, so a constructor error reaches
  // the test instead of being logged and skipped.
  std::shared_ptr<ValdrinServioDaemonAgent> daemonFrom(const std::string& path) {
    return std::make_shared<ValdrinServioDaemonAgent>(links, files.api->getEntry(path)->asFile());
  }
  // Gives no domain, unlike the listings; such an agent is unloaded in the caller's own domain.
  std::shared_ptr<ValdrinServioAgent> agentFrom(const std::string& path) {
    return std::make_shared<ValdrinServioAgent>(links, files.api->getEntry(path)->asFile());
  }
  // Returns the messages up to now, private parts included, so call it again after further steps.
  std::vector<std::string> lines() { return log.messages({.includePrivate = true}); }
};

TEST_F(ServioAPIMachine, ProgramAndProgramArgumentsGiveTheExecutableAndArguments) {
  // An executable of nullopt means that executable() has to throw.
  struct Case {
    const char* name;
    vorne::Dictionary keys;
    std::optional<std::string> executable;
    std::vector<std::string> arguments;
  };
  // With Program present the arguments are kept whole: {"x", "-d"} stays as it is. Without it the
  // first element is the executable and is dropped: {"/opt/y", "-a", "b"} leaves {"-a", "b"}. A
  // relative path gives no executable, yet its element is still dropped, and an array with a
  // non-string counts as no arguments.
  const std::vector<Case> cases = {
      {"program and arguments", {{"Program", vorne::Value("/usr/local/bin/x")}, {"ProgramArguments", strings({"x", "-d"})}},
       "/usr/local/bin/x", {"x", "-d"}},
      {"arguments alone", {{"ProgramArguments", strings({"/opt/y", "-a", "b"})}}, "/opt/y", {"-a", "b"}},
      {"one argument", {{"ProgramArguments", strings({"/opt/y"})}}, "/opt/y", {}},
      {"neither", {}, std::nullopt, {}},
      {"program, arguments not strings",
       {{"Program", vorne::Value("/opt/z")}, {"ProgramArguments", vorne::Value(vorne::Array{vorne::Value(1)})}},
       "/opt/z", {}},
      {"relative program", {{"Program", vorne::Value("bin/x")}}, std::nullopt, {}},
      {"relative first argument", {{"ProgramArguments", strings({"x", "-d"})}}, std::nullopt, {"-d"}},
  };
  for (const auto& c : cases) {
    auto plist = c.keys;
    plist["Label"] = vorne::Value("com.test.case");
    writePlist("/var/root/case.plist", vorne::Value(plist));
    // The job reads its keys from the file as written in this round; the next round overwrites the
    // same path.
    const auto job = daemonFrom("/var/root/case.plist");
    EXPECT_EQ(job->arguments(), c.arguments) << c.name;
    if (c.executable) {
      EXPECT_EQ(job->executable()->getPath(), *c.executable) << c.name;
    } else {
      try {
        // The error comes from this call and not from the constructor, so a job known by its label
        // alone can still be listed and reported.
        job->executable();
        ADD_FAILURE() << c.name << ": an executable";
      } catch (const VDServioError& error) {
        EXPECT_EQ(error.errorCase(), VDServioError::Internal);
        EXPECT_EQ(error.message(), "No executable found!");
      }
    }
  }
  EXPECT_TRUE(hasLine(lines(), "No executable found for servio service"));

  // An empty ProgramArguments is not the same as none: the case "neither" above makes a job, while
  // this one fails in the constructor with InvalidPlist.
  writePlist("/var/root/empty.plist", vorne::Value(vorne::Dictionary{{"Label", vorne::Value("com.test.empty")},
                                                                     {"ProgramArguments", strings({})}}));
  try {
    daemonFrom("/var/root/empty.plist");
    ADD_FAILURE() << "empty ProgramArguments made a job";
  } catch (const VDServioError& error) {
    EXPECT_EQ(error.errorCase(), VDServioError::InvalidPlist);
    EXPECT_EQ(error.message(), "Failed to parse Path[/var/root/empty.plist] - missing Program and ProgramArguments data");
  }
}

TEST_F(ServioAPIMachine, JobKeysReadFromThePlist) {
  writePlist("/var/root/keys.plist",
             vorne::Value(vorne::Dictionary{{"Label", vorne::Value("com.test.keys")},
                                            {"Program", vorne::Value("/bin/true")},
                                            {"UserName", vorne::Value("avery")},
                                            {"WatchPaths", strings({"/tmp/a", "/tmp/b"})},
                                            {"Other", vorne::Value(7)}}));
  const auto job = daemonFrom("/var/root/keys.plist");
  EXPECT_EQ(job->label(), "com.test.keys");
  EXPECT_EQ(job->userName(), "avery");
  EXPECT_EQ(job->plistPath()->getPath(), "/var/root/keys.plist");
  const auto watched = job->watchPaths();
  ASSERT_TRUE(watched);
  // Stops the test before the index below could run past the end.
  ASSERT_EQ(watched->size(), 2u);
  EXPECT_EQ((*watched)[1]->getPath(), "/tmp/b");
  EXPECT_EQ((*job)["Other"], vorne::Value(7));
  // Subscripting with an unknown key gives a null value and does not throw.
  EXPECT_TRUE((*job)["Missing"].isNull());

  // One element of the wrong type discards the whole WatchPaths list, "/a" included, and a numeric
  // UserName reads as absent. Neither stops the job from being made.
  writePlist("/var/root/mixed.plist",
             vorne::Value(vorne::Dictionary{{"Label", vorne::Value("com.test.mixed")},
                                            {"WatchPaths", vorne::Value(vorne::Array{vorne::Value("/a"), vorne::Value(1)})},
                                            {"UserName", vorne::Value(0)}}));
  const auto mixed = daemonFrom("/var/root/mixed.plist");
  EXPECT_FALSE(mixed->watchPaths());
  EXPECT_FALSE(mixed->userName());
}

// The digits in the labels give the expected position: the three base folders in their fixed
// order, then for agents the home folder of root, who runs the test.
TEST_F(ServioAPIMachine, ListsTheJobsOfEveryFolderInFolderOrder) {
  const std::vector<std::pair<std::string, std::string>> daemons = {
      {"/System/Library/LaunchDaemons", "com.test.d1"},
      {"/Library/Orvel/System/Library/LaunchDaemons", "com.test.d2"},
      {"/Library/LaunchDaemons", "com.test.d3"}};
  const std::vector<std::pair<std::string, std::string>> agents = {
      {"/System/Library/LaunchAgents", "com.test.a1"},
      {"/Library/Orvel/System/Library/LaunchAgents", "com.test.a2"},
      {"/Library/LaunchAgents", "com.test.a3"},
      {"/var/root/Library/LaunchAgents", "com.test.a4"}};
  for (const auto& [folder, label] : daemons) writePlist(folder + "/" + label + ".plist", vorne::Value(jobNamed(label, "/bin/true")));
  for (const auto& [folder, label] : agents) writePlist(folder + "/" + label + ".plist", vorne::Value(jobNamed(label, "/bin/true")));
  // Must stay out of root's own listing and appear only when avery is asked for by name.
  writePlist("/Users/avery/Library/LaunchAgents/com.test.avery.plist", vorne::Value(jobNamed("com.test.avery", "/bin/true")));

  EXPECT_THAT(testLabels(api.getLaunchDaemons()), ::testing::ElementsAre("com.test.d1", "com.test.d2", "com.test.d3"));
  const auto listed = api.getLaunchAgents();
  EXPECT_THAT(testLabels(listed), ::testing::ElementsAre("com.test.a1", "com.test.a2", "com.test.a3", "com.test.a4"));
  // A daemon object in this list would address the system domain when unloaded, so the type
  // matters as much as the label.
  EXPECT_TRUE(std::all_of(listed.begin(), listed.end(),
                          [](const auto& job) { return dynamic_cast<ValdrinServioAgent*>(job.get()) != nullptr; }));
  EXPECT_THAT(testLabels(api.getLaunchAgents("avery")), ::testing::ElementsAre("com.test.avery"));
  // A user's Library that links elsewhere is not read.
  fs::create_directories("/Users/Shared/Library/LaunchAgents");
  // A valid agent behind the link, so the empty result below comes from the refusal to follow it
  // and not from an empty folder.
  writePlist("/Users/Shared/Library/LaunchAgents/com.test.shared.plist", vorne::Value(jobNamed("com.test.shared", "/bin/true")));
  // The real folder has to go first, since a link cannot be created over an existing path.
  fs::remove_all("/Users/avery/Library");
  fs::create_directory_symlink("/Users/Shared/Library", "/Users/avery/Library");
  EXPECT_TRUE(api.getLaunchAgents("avery").empty());
  try {
    // Asked for by name, a user without a home is an error to the caller; the listing without a
    // name only logs it.
    api.getLaunchAgents("nosuchuser");
    ADD_FAILURE() << "a user without a home";
  } catch (const VDServioError& error) {
    EXPECT_EQ(error.errorCase(), VDServioError::Internal);
    EXPECT_EQ(error.message(), "Could not locate home directory for user nosuchuser: No home directory for nosuchuser");
  }
}

// Root's unload reaches the agent where the manager loaded it: an agent of a
// user's folder in that user's domain, an agent of a system folder in every
// user's domain that has it (uid 501 is the console user's), a hand-made one
// in root's own. A refusal in any domain keeps the agent's files.
TEST_F(ServioAPIMachine, RootUnloadsAnAgentInTheDomainThatLoadedIt) {
  // The uids and domains below hold only for a caller that is root.
  ASSERT_EQ(::geteuid(), 0u);
  writePlist("/Library/LaunchAgents/com.test.system.plist", vorne::Value(jobNamed("com.test.system", "/bin/true")));
  writePlist("/Users/avery/Library/LaunchAgents/com.test.own.plist", vorne::Value(jobNamed("com.test.own", "/bin/true")));
  // Returns null when no job has the label; the assertion after both lookups catches that before
  // the pointers are used.
  const auto agentNamed = [](const ValdrinPluginServioAPIProtocol::Jobs& jobs, const std::string& label) {
    for (const auto& job : jobs) {
      if (job->label() == label) return job;
    }
    return std::shared_ptr<ValdrinServioDaemonAgentProtocol>();
  };
  const auto systemAgent = agentNamed(api.getLaunchAgents(), "com.test.system");
  const auto ownAgent = agentNamed(api.getLaunchAgents("avery"), "com.test.own");
  ASSERT_TRUE(systemAgent && ownAgent);

  // The agent came from a file and carries no PID, so asProcess() has to find 812 by asking for
  // the record in the domain of uid 501, which is avery's.
  manager->userLoaded[501] = {vorne::Value(vorne::Dictionary{{"Label", vorne::Value("com.test.own")},
                                                              {"PID", vorne::Value(812)}})};
  EXPECT_EQ(ownAgent->asProcess()->getPid(), 812);
  manager->userRemoval[501] = {RemoveOutcome::Kind::Removed, ""};
  ownAgent->unload();
  // Exactly one request: the uid is the folder owner's and not that of root, who makes the call.
  EXPECT_EQ(manager->userRemovals, (std::vector<std::pair<uid_t, std::string>>{{501, "com.test.own"}}));
  EXPECT_TRUE(manager->removals.empty()) << "root's own domain is not the agent's";

  manager->userRemovals.clear();
  // The outcome set for uid 501 above still applies. The other domains have none and answer as not
  // loaded, which does not spoil a removal that succeeded elsewhere.
  systemAgent->unload();
  // A set, because only the presence of 0 and 501 is required; the order of the requests and
  // further uids are left open.
  std::set<uid_t> asked;
  for (const auto& [uid, label] : manager->userRemovals) {
    EXPECT_EQ(label, "com.test.system");
    asked.insert(uid);
  }
  EXPECT_TRUE(asked.contains(0) && asked.contains(501)) << "every user's domain is asked";

  // Loaded nowhere: not loaded, so purge() may go on.
  manager->userRemoval.clear();
  // With no outcome set for any uid, every domain answers as not loaded, and only then is the
  // result JobNotLoaded.
  try {
    systemAgent->unload();
    ADD_FAILURE() << "unloaded from nowhere";
  } catch (const VDServioError& error) {
    EXPECT_EQ(error.errorCase(), VDServioError::JobNotLoaded);
  }
  // Refused in one domain while removed in another: it may still run there.
  manager->userRemoval[501] = {RemoveOutcome::Kind::Removed, ""};
  // A failure outweighs the success for uid 501. The error has to be Internal, because purge()
  // would go on to delete files after JobNotLoaded.
  manager->userRemoval[0] = {RemoveOutcome::Kind::Failed, "Cannot reach servio"};
  try {
    systemAgent->unload();
    ADD_FAILURE() << "a refusal passed";
  } catch (const VDServioError& error) {
    EXPECT_EQ(error.errorCase(), VDServioError::Internal);
    // The uid in the text tells the reader in which domain the agent may still be running.
    EXPECT_THAT(error.message(), ::testing::HasSubstr("user 0: Cannot reach servio"));
  }

  // An agent made by hand addresses the caller's own domain, as before.
  manager->userRemovals.clear();
  agentFrom("/Library/LaunchAgents/com.test.system.plist")->unload();
  // The request goes through the manager's call for a domain, recorded in removals, and not
  // through the one for a given uid.
  EXPECT_TRUE(manager->userRemovals.empty());
  EXPECT_EQ(manager->removals.back(), std::make_pair(Domain::User, std::string("com.test.system")));
}

TEST_F(ServioAPIMachine, AMissingHomeCostsOnlyTheUsersOwnAgents) {
  writePlist("/Library/LaunchAgents/com.test.a3.plist", vorne::Value(jobNamed("com.test.a3", "/bin/true")));
  // root's account without a home folder.
  std::ifstream in("/etc/passwd");
  // The whole file is collected in memory first, because it is about to be overwritten.
  std::string text, line;
  while (std::getline(in, line)) {
    // The sixth field, the home folder, is left empty. Name and uid stay, so the process still has
    // a user name and only the home lookup fails.
    if (line.rfind("root:", 0) == 0) line = "root:x:0:0:root::/bin/sh";
    text += line + "\n";
  }
  // Reading ends before the same path is opened for writing, which truncates it.
  in.close();
  std::ofstream("/etc/passwd") << text;
  // The standard agent is still returned and nothing is thrown, although the user's part failed.
  EXPECT_THAT(testLabels(api.getLaunchAgents()), ::testing::ElementsAre("com.test.a3"));
  EXPECT_TRUE(hasLine(lines(), "Could not locate home directory for user root"));
}

// Each entry breaks another rule: a folder, plain text, a plist whose top level is an array, a job
// without a label, an oversized file and a link. The one good job has to come through among them.
TEST_F(ServioAPIMachine, BadFilesInAFolderAreEachLoggedAndSkipped) {
  const std::string folder = "/Library/LaunchDaemons";
  writePlist(folder + "/com.test.good.plist", vorne::Value(jobNamed("com.test.good", "/bin/true")));
  fs::create_directories(folder + "/subfolder");
  writeFile(folder + "/notes.txt", "not a property list");
  writePlist(folder + "/array.plist", strings({"a"}));
  writePlist(folder + "/nolabel.plist", vorne::Value(vorne::Dictionary{{"Program", vorne::Value("/bin/true")}}));
  // 10 << 20 is 10,485,760, so the file holds 10 MiB of spaces.
  writeFile(folder + "/huge.plist", std::string(10 << 20, ' '));
  // The target is a valid job: if the link were followed, com.test.elsewhere would show up and
  // break the exact list below.
  writePlist("/Users/Shared/elsewhere.plist", vorne::Value(jobNamed("com.test.elsewhere", "/bin/true")));
  fs::create_symlink("/Users/Shared/elsewhere.plist", folder + "/linked.plist");

  EXPECT_THAT(testLabels(api.getLaunchDaemons()), ::testing::ElementsAre("com.test.good"));
  const auto logged = lines();
  for (const auto* name : {"subfolder", "notes.txt", "array.plist", "nolabel.plist", "huge.plist", "linked.plist"}) {
    // The listing adds this line for every rejected child, whatever the reason was.
    EXPECT_TRUE(hasLine(logged, "Failed to parse Path[" + folder + "/" + name + "]: ")) << name;
  }
  // The same file also has a line from the job's own parsing, without the colon after the bracket,
  // so one bad file can log twice.
  EXPECT_TRUE(hasLine(logged, "Failed to parse Path[" + folder + "/array.plist] as a plist"));
  EXPECT_TRUE(hasLine(logged, "Job missing a label: "));
}

TEST_F(ServioAPIMachine, LoadedJobsComeFromTheManagerAndHoldTheirProcess) {
  // Four records, of which the second has no label and the third is no dictionary, so the running
  // and the idle job remain, in that order.
  manager->loaded[Domain::System] = {
      vorne::Value(vorne::Dictionary{{"Label", vorne::Value("com.test.running")},
                                     {"ProgramArguments", strings({"/bin/sleep", "9"})},
                                     {"PID", vorne::Value(512)}}),
      vorne::Value(vorne::Dictionary{{"Program", vorne::Value("/bin/true")}}),  // no label
      vorne::Value("not a dictionary"),
      vorne::Value(vorne::Dictionary{{"Label", vorne::Value("com.test.idle")}})};
  manager->loaded[Domain::User] = {vorne::Value(vorne::Dictionary{{"Label", vorne::Value("com.test.agent")}})};

  const auto daemons = api.getLoadedDaemons();
  EXPECT_THAT(testLabels(daemons), ::testing::ElementsAre("com.test.running", "com.test.idle"));
  // Opening the process while the record is read ties the job to that process; a later lookup
  // could find another one that was given the same number.
  EXPECT_THAT(processes->lookups, ::testing::ElementsAre(512));  // opened when the record was read
  EXPECT_FALSE(daemons[0]->plistPath());
  const auto process = daemons[0]->asProcess();
  ASSERT_TRUE(process);
  EXPECT_EQ(process->getPid(), 512);
  // Still zero after asProcess(), because the process held since the listing answers without a new
  // request for the job's record.
  EXPECT_EQ(manager->copies, 0);
  daemons[0]->killExecutable();
  EXPECT_EQ(processes->processes[512]->kills, 1);
  EXPECT_EQ(processes->lookups.size(), 1u);  // the pid is never looked up again
  EXPECT_TRUE(hasLine(lines(), "Found PID: 512"));
  EXPECT_TRUE(hasLine(lines(), "Skipping a loaded job: Job missing a label"));

  // Not running: asks the manager, which has no PID for it either.
  EXPECT_FALSE(daemons[1]->asProcess());
  // The idle job holds no process, so here the manager is asked once for the current record.
  EXPECT_EQ(manager->copies, 1);
  // With no process found there is nothing to kill, and the call must return without an error.
  daemons[1]->killExecutable();

  const auto agents = api.getLoadedAgents();
  EXPECT_THAT(testLabels(agents), ::testing::ElementsAre("com.test.agent"));
  EXPECT_TRUE(dynamic_cast<ValdrinServioAgent*>(agents[0].get()));

  // The manager now gives no list at all, which has to throw, unlike an empty list.
  manager->answers = false;
  EXPECT_THROW(api.getLoadedDaemons(), VDServioError);
}

TEST_F(ServioAPIMachine, AProcessGoneWhenTheRecordWasReadIsNeverLookedUpAgain) {
  // The lookup of 700 fails while the job is being constructed; the job is made all the same and
  // keeps the failure for later calls.
  processes->gone.insert(700);
  const auto job = std::make_shared<ValdrinServioDaemonAgent>(
      links, vorne::Dictionary{{"Label", vorne::Value("com.test.gone")}, {"PID", vorne::Value(700)}});
  EXPECT_THROW(job->asProcess(), VDProcessError);
  job->killExecutable();  // the lookup error is swallowed
  // Still the one lookup from the constructor: 700 may by now belong to an unrelated process,
  // which killExecutable() must not reach.
  EXPECT_EQ(processes->lookups.size(), 1u);
}

// A job whose executable and plist exist on disk.
struct InstalledJob {
  std::string executable = "/usr/local/libexec/com.test.job";
  std::string plist = "/Library/LaunchDaemons/com.test.job.plist";

  // Writes both files anew each time, so a loop can start from a complete job after an earlier
  // round deleted it. Nothing is removed on destruction.
  InstalledJob() {
    writeFile(executable, "#!/bin/sh\n");
    writePlist(plist, vorne::Value(jobNamed("com.test.job", executable)));
  }
  bool executableExists() const { return fs::exists(executable); }
  bool plistExists() const { return fs::exists(plist); }
};

// purge() unloads first, then removes the executable, then the plist. It goes on after Removed or
// NotLoaded and stops before the first deletion after Denied or Failed, because the job may still
// be running.
TEST_F(ServioAPIMachine, PurgeDeletesOnlyAfterAConfirmedUnloadOrNotLoaded) {
  // The fields actions and statuses list what all events of one purge hold, in the order they were
  // sent.
  struct Case {
    const char* name;
    bool agent;
    RemoveOutcome outcome;
    bool deleted;
    std::vector<VDServioJobAction> actions;
    std::vector<Status::Code> statuses;
  };
  using Action = VDServioJobAction;
  using Code = Status::Code;
  // Daemons and agents report differently: a daemon that is not loaded sends an Unload event with
  // Fail before the two removals, while an agent sends no Unload event at all.
  const std::vector<Case> cases = {
      {"loaded daemon", false, {RemoveOutcome::Kind::Removed, ""}, true,
       {Action::Unload, Action::RemoveExecutable, Action::RemovePlist}, {Code::Success, Code::Success, Code::Success}},
      {"daemon not loaded", false, {RemoveOutcome::Kind::NotLoaded, "no such job"}, true,
       {Action::Unload, Action::RemoveExecutable, Action::RemovePlist}, {Code::Fail, Code::Success, Code::Success}},
      {"agent not loaded", true, {RemoveOutcome::Kind::NotLoaded, ""}, true,
       {Action::RemoveExecutable, Action::RemovePlist}, {Code::Success, Code::Success}},
      {"daemon, refused", false, {RemoveOutcome::Kind::Denied, "Only root may change the system domain"}, false,
       {Action::Unload}, {Code::Fail}},
      {"agent, manager unreachable", true, {RemoveOutcome::Kind::Failed, "Cannot reach servio"}, false, {}, {}},
  };
  for (const auto& c : cases) {
    InstalledJob installed;
    manager->removal = c.outcome;
    const std::shared_ptr<ValdrinServioDaemonAgent> job =
        c.agent ? agentFrom(installed.plist) : daemonFrom(installed.plist);
    // The reporter keeps the events of earlier cases, so only those from this index on belong to
    // the current one.
    const auto before = reporter.events().size();
    if (c.deleted) {
      EXPECT_NO_THROW(job->purge()) << c.name;
    } else {
      try {
        job->purge();
        ADD_FAILURE() << c.name << ": purge went on";
      } catch (const VDServioError& error) {
        EXPECT_EQ(error.errorCase(), VDServioError::Internal) << c.name;
        // The manager's own text has to survive inside the error, so the caller learns why the
        // unload was refused.
        EXPECT_NE(error.message().find(c.outcome.text), std::string::npos) << c.name;
      }
    }
    // Checked for every case, including the refused ones: an agent asks the user domain and a
    // daemon the system domain.
    EXPECT_EQ(manager->removals.back(), std::make_pair(c.agent ? Domain::User : Domain::System, std::string("com.test.job")));
    EXPECT_EQ(installed.executableExists(), !c.deleted) << c.name;
    EXPECT_EQ(installed.plistExists(), !c.deleted) << c.name;
    std::vector<VDServioJobAction> actions;
    std::vector<Status::Code> statuses;
    for (auto i = before; i < reporter.events().size(); ++i) {
      const auto& event = *reporter.events()[i];
      // An event set up but never sent, or sent twice, would fail here.
      EXPECT_EQ(event.sent, 1) << c.name;
      actions.insert(actions.end(), event.actions.begin(), event.actions.end());
      for (const auto& status : event.statuses) statuses.push_back(status.statusCode());
    }
    EXPECT_EQ(actions, c.actions) << c.name;
    EXPECT_EQ(statuses, c.statuses) << c.name;
  }
  EXPECT_TRUE(hasLine(lines(), "Unable to unload Path[/Library/LaunchDaemons/com.test.job.plist]. Job not running"));
  EXPECT_TRUE(hasLine(lines(), "Error unloading job: no such job"));
}

TEST_F(ServioAPIMachine, ARemovalThatFailsSendsFailAndRethrows) {
  InstalledJob installed;
  const auto job = daemonFrom(installed.plist);
  struct stat info {};
  ASSERT_EQ(::stat(installed.executable.c_str(), &info), 0);
  // The inode is off by one, as if another file had taken the path since it was looked at, so the
  // removal has to throw and leave the file in place.
  EXPECT_ANY_THROW(job->checkRemoveExecutable(info.st_ino + 1));
  EXPECT_TRUE(installed.executableExists());
  ASSERT_EQ(reporter.events().size(), 1u);
  const auto& event = *reporter.events()[0];
  EXPECT_EQ(event.actions, std::vector<VDServioJobAction>{VDServioJobAction::RemoveExecutable});
  ASSERT_EQ(event.statuses.size(), 1u);
  EXPECT_EQ(event.statuses[0].statusCode(), Status::Code::Fail);
  // Only the start is fixed; the reason after the colon is left open.
  EXPECT_EQ(event.statuses[0].description().rfind("Failed to remove executable: ", 0), 0u) << event.statuses[0].description();
  EXPECT_EQ(event.sent, 1);

  // With the inode that stat gave, the same call removes the file.
  job->checkRemoveExecutable(info.st_ino);
  EXPECT_FALSE(installed.executableExists());

  // purge() stops at a failed executable removal: the plist stays.
  InstalledJob again;
  const auto second = daemonFrom(again.plist);
  // Deleted behind the job's back, so the unload succeeds and the next step, removing the
  // executable, is the one that fails.
  fs::remove(again.executable);
  manager->removal = {RemoveOutcome::Kind::Removed, ""};
  EXPECT_ANY_THROW(second->purge());
  // The plist goes last, so a purge that fails part way leaves the job listed and it can be tried
  // again.
  EXPECT_TRUE(again.plistExists());
}

// Having no executable counts as done: removeExecutable() throws nothing and sends Success,
// although executable() itself would throw.
TEST_F(ServioAPIMachine, AJobWithoutExecutableRemovesNothingAndReportsSuccess) {
  writePlist("/var/root/bare.plist", vorne::Value(vorne::Dictionary{{"Label", vorne::Value("com.test.bare")}}));
  const auto job = daemonFrom("/var/root/bare.plist");
  job->removeExecutable();
  ASSERT_EQ(reporter.events().size(), 1u);
  EXPECT_EQ(reporter.events()[0]->statuses.at(0).statusCode(), Status::Code::Success);
  job->uploadMetadata();
  ASSERT_EQ(reporter.events().size(), 2u);
  EXPECT_EQ(reporter.events()[1]->actions, std::vector<VDServioJobAction>{VDServioJobAction::Report});
  // A metadata report describes the job and not the result of an operation, so it is sent without
  // a status.
  EXPECT_TRUE(reporter.events()[1]->statuses.empty());
  EXPECT_EQ(reporter.events()[1]->sent, 1);
}

TEST_F(ServioAPIMachine, TheEncoderWritesLabelExecutableAndArguments) {
  writePlist("/var/root/bare.plist", vorne::Value(vorne::Dictionary{{"Label", vorne::Value("com.test.bare")}}));
  writePlist("/var/root/full.plist", vorne::Value(jobNamed("com.test.full", "/opt/full")));
  // The job has no executable, so that key is left out, while its empty argument list is still
  // written as [].
  EXPECT_EQ(vorne::json::write(VDLaunchDaemonAgentEncoder(*daemonFrom("/var/root/bare.plist")).toJson()),
            R"({"label":"com.test.bare","arguments":[]})");
  // The first element of ProgramArguments becomes the path and only --run remains as an argument.
  // The JSON writer escapes each slash as \/.
  EXPECT_EQ(vorne::json::write(VDLaunchDaemonAgentEncoder(*daemonFrom("/var/root/full.plist")).toJson()),
            R"({"label":"com.test.full","executable_path":"\/opt\/full","arguments":["--run"]})");
}

// Uses no fixture, so no recording reporter is set up. The fault is logged once per process, so
// the count holds only if no earlier test in the same process ran a job operation without a
// reporter.
TEST(ServioJobReporter, WithoutAReporterOperationsStillRunAndTheFirstLogsAFaultOnce) {
  vorne::log::testing::CapturedLog log;
  testing::RecordingFileAPILinks files;
  VDServioLinks links{files.api, std::make_shared<FakeProcessAPI>(), std::make_shared<ScriptedJobManager>()};
  writePlist("/var/root/bare.plist", vorne::Value(vorne::Dictionary{{"Label", vorne::Value("com.test.bare")}}));
  const auto job = std::make_shared<ValdrinServioDaemonAgent>(links, files.api->getEntry("/var/root/bare.plist")->asFile());
  // Three operations in a row, each of which would send an event, so a fault logged per operation
  // would be counted three times below.
  job->uploadMetadata();
  job->unload();
  job->removePlist();
  // The removal took effect, which shows that a job operation does its work even when it has no
  // event to send.
  EXPECT_FALSE(fs::exists("/var/root/bare.plist"));
  const auto messages = log.messages();
  EXPECT_EQ(std::count(messages.begin(), messages.end(), "No job reporter is installed: job operations send no event"), 1);
}

}  // namespace
}  // namespace valdrin
