// Rostival over jobs whose files lie in a temporary folder, listed by the
// hub's doubles: which jobs it inspects, the two checks and the order of
// their statuses, the working folder it deletes and every one it refuses,
// and how the run ends without rules or jobs.
#include "plugins/Rostival/rostival_plugin.h"

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "framework/files/path/testing/recording_links.h"
#include "framework/files/path/testing/temporary_tree.h"
#include "framework/runtime/utilities/tilde.h"
#include "framework/runtime/utilities/url_prefix.h"
#include "platform/log/testing.h"
#include "plugins/Rostival/working_directory.h"
#include "plugins/frame/job_text.h"
#include "plugins/frame/testing/plugin_test_hub.h"

namespace valdrin {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using ::testing::Not;
using Code = ValdrinPluginCompletionStatus::Code;

// Content of a test executable that the table's rules match. It is separate from the marker looked
// for in the executable's path.
constexpr const char* kMarked = "VALDRIN-TEST-MARKER-ROSTIVAL-EXECUTABLE-4e8b";

// Looks at the link itself, so a link whose target is gone still counts as present; fs::exists on
// the bare path would follow it.
bool present(const std::string& path) { return fs::exists(fs::symlink_status(path)); }

// Root's home may sit right under "/".
std::string homeRefusal(const std::string& home) {
  // The root counts as a component: "/root" has two and is refused as a top-level folder,
  // "/Users/avery" has three and is refused as a home.
  return pathComponents(home).size() == 2 ? "it is a top-level folder" : "it is a user's home folder";
}

// Each test gets its own temporary tree, hub double and event recorder. Plugins made here hold a
// pointer to the fixture's hub, so what a test changes in the hub afterwards still reaches them.
class RostivalTest : public ::testing::Test {
 protected:
  RostivalPlugin plugin(const std::string& rules = rostivalRuleText()) { return RostivalPlugin(hub, rules); }

  // A plugin whose rules are compiled, as the run leaves it before the jobs.
  RostivalPlugin compiledPlugin() {
    // The rules are compiled only inside run, so one run is made with both listings failing: it
    // compiles them and finds no job to handle. The listing failures it reported are then cleared,
    // so that a test sees only its own statuses.
    auto made = plugin();
    hub.servioAPI->failing = {"daemons", "agents"};
    made.run({}, hub, std::nullopt);
    hub.servioAPI->failing.clear();
    made.statusReports().statuses.clear();
    return made;
  }

  // The family's folder: the executable (marked or not) and, when asked,
  // the companion folder with the given known names.
  std::string familyFolder(const std::string& name, bool marked, const std::vector<int>& known = {}) {
    // The returned path is the inner folder, which carries the family's name, not the folder
    // called `name`. Each call therefore needs a different `name` to get files of its own.
    const auto folder = tree.folder(name + "/.valdrintest-rostival");
    tree.file(name + "/.valdrintest-rostival/agent", marked ? kMarked : "plain");
    // The indexes are positions in rostivalKnownNames; three or more of them make the companion
    // folder a hit.
    for (const int index : known) tree.file(name + "/.valdrintest-rostival/rostival-support/" + rostivalKnownNames()[index]);
    return folder;
  }

  // Builds the job and also adds it to the daemons the hub lists, so a full run will find it.
  std::shared_ptr<ValdrinServioDaemonAgent> daemon(const std::string& name, const std::string& executable,
                                                   vorne::Dictionary more = {}) {
    more["Label"] = vorne::Value("com.valdrintest." + name);
    // With ProgramArguments given, `executable` is ignored and no Program key is written.
    if (!more.contains("ProgramArguments")) more["Program"] = vorne::Value(executable);
    auto job = hub.daemonJob(tree.path("jobs/" + name + ".plist"), more);
    hub.servioAPI->daemons.push_back(job);
    return job;
  }

  static std::vector<std::string> texts(RostivalPlugin& plugin) { return testing::statusTexts(plugin.statusReports()); }

  // Goes through the same hub as the plugin, so expected texts describe a path just as the
  // statuses do.
  std::string pathText(const std::string& path) const { return hub.files->getEntry(path)->description(); }

  // Paths of all events recorded so far, in order. Tests that want only their own note the number
  // beforehand and drop that many from the front.
  std::vector<std::string> eventPaths() const {
    std::vector<std::string> paths;
    for (const auto& event : links.events()) paths.push_back(event->path);
    return paths;
  }

  vorne::log::testing::CapturedLog log;
  testing::RecordingFileAPILinks links;
  testing::TemporaryTree tree;
  testing::PluginTestHub hub;
};

TEST_F(RostivalTest, TheCompanionFolderCountsOnlyWithThreeKnownNamesAndThenLosesThemAll) {
  struct Case {
    std::vector<int> known;
    bool hit;
  };
  // Two names stay below the threshold of three, three just reach it, and five lie above it. The
  // last case includes index 4 as a plain file, so the fifth name need not be a folder to count.
  for (const Case& c : {Case{{0, 6}, false}, Case{{1, 2, 7}, true}, Case{{0, 3, 4, 5, 6}, true}}) {
    SCOPED_TRACE(c.known.size());
    // The number of names makes the folder unique: "c2", "c3" and "c5".
    const auto folder = tree.path("c" + std::to_string(c.known.size()));
    for (const int index : c.known) tree.file(fs::path(folder).filename().string() + "/" + rostivalKnownNames()[index]);
    auto made = compiledPlugin();
    const auto before = links.events().size();
    EXPECT_EQ(made.checkKnownPaths(hub.files->getEntry(folder)), c.hit);

    std::vector<std::string> expected;
    std::vector<std::string> events;
    for (const int index : c.known) {
      const auto path = folder + "/" + rostivalKnownNames()[index];
      // Expected for a miss too, since metadata is sent before the number of names is weighed.
      events.push_back(path);
      // A hit deletes the entries and a miss leaves them, so presence is the opposite of the hit.
      EXPECT_EQ(present(path), !c.hit) << path;
      if (!c.hit) continue;
      expected.push_back("21 ROSTIVAL path found: " + pathText(path));
      expected.push_back("23 ROSTIVAL path removed: " + pathText(path));
    }
    // In the order of the known names.
    EXPECT_THAT(texts(made), ElementsAreArray(expected));
    auto seen = eventPaths();
    seen.erase(seen.begin(), seen.begin() + static_cast<std::ptrdiff_t>(before));
    // Each existing entry sends its event before anything is deleted (and
    // the deletions send theirs after).
    seen.resize(std::min(seen.size(), events.size()));
    EXPECT_THAT(seen, ElementsAreArray(events));
  }
}

TEST_F(RostivalTest, TheFifthNamesChildrenAreSentAndLinksAmongTheNamesGoAsLinks) {
  const auto folder = tree.folder("companion");
  const auto modules = tree.folder("companion/" + rostivalKnownNames()[4]);
  tree.file("companion/" + rostivalKnownNames()[4] + "/one");
  tree.file("companion/" + rostivalKnownNames()[4] + "/two");
  const auto target = tree.file("outside/kept");
  // The link, the file and the modules folder make exactly three names, so the check hits only if
  // the link is counted.
  const auto link = tree.link("companion/" + rostivalKnownNames()[0], target);
  tree.file("companion/" + rostivalKnownNames()[1]);
  auto made = compiledPlugin();
  EXPECT_TRUE(made.checkKnownPaths(hub.files->getEntry(folder)));
  EXPECT_THAT(eventPaths(), Contains(modules + "/one"));
  EXPECT_THAT(eventPaths(), Contains(modules + "/two"));
  EXPECT_FALSE(present(link));
  // Shows that deletion took the link and did not follow it to the file outside.
  EXPECT_TRUE(present(target));
  EXPECT_FALSE(present(modules));
}

TEST_F(RostivalTest, BothChecksReportInOrderAndTheJobsFolderAndJobFileGo) {
  // The executable matches and three known names are present, so both checks hit and every removal
  // step has something to do.
  const auto folder = familyFolder("both", true, {0, 1, 2});
  const auto executable = folder + "/agent";
  // The working folder is the family folder itself. By the time it is judged, the executable and
  // the known names are already deleted, so the permission to delete it rests on their paths.
  const auto job = hub.agentJob(tree.path("jobs/both.plist"),
                                {{"Label", vorne::Value("com.valdrintest.both")},
                                 {"Program", vorne::Value(executable)},
                                 {"WorkingDirectory", vorne::Value(folder)}});
  hub.servioAPI->agents.push_back(job);
  auto run = plugin();
  EXPECT_EQ(run.run({}, hub, std::nullopt).statusCode(), Code::ThreatRemediated);

  // The order is part of the test: executable first, then the known names, then the job, its
  // working folder and its job file.
  std::vector<std::string> expected = {"21 ROSTIVAL executable detected: " + pathText(executable),
                                       "23 ROSTIVAL executable removed: " + pathText(executable)};
  for (int index = 0; index < 3; ++index) {
    const auto path = folder + "/rostival-support/" + rostivalKnownNames()[index];
    expected.push_back("21 ROSTIVAL path found: " + pathText(path));
    expected.push_back("23 ROSTIVAL path removed: " + pathText(path));
  }
  expected.push_back("21 ROSTIVAL plist detected: " + std::string(kAgentJobText));
  expected.push_back("23 Success - Delete working directory");
  expected.push_back("23 Success - ROSTIVAL plist: Optional(" + pathText(tree.path("jobs/both.plist")) + ")");
  EXPECT_THAT(texts(run), ElementsAreArray(expected));
  // The removal carries the detection as its cause.
  EXPECT_THAT(run.statusReports().statuses[1].causedBy(), ElementsAre(run.statusReports().statuses[0]));
  // The folder goes with what was left in it, including the emptied companion folder.
  EXPECT_FALSE(present(folder));
  EXPECT_FALSE(present(tree.path("jobs/both.plist")));
  EXPECT_THAT(log.messages({.includePrivate = true}), Contains("Found ROSTIVAL"));
}

TEST_F(RostivalTest, AWorkingFolderThatIsNotPlainlyTheFamilysOwnStaysAndItsRemediationFails) {
  const auto elsewhere = tree.folder("elsewhere");
  // Only a path for now; the link is made in its own case, once the folder it points to exists.
  const auto linkToFamily = tree.path("link-to-family");
  const std::string home = currentUserHomeDirectory();
  // A relative path is taken from the current folder: the tree's, where it
  // would name the family's folder.
  const auto previous = fs::current_path();
  // Process-wide state, so it has to be put back even when an ASSERT leaves the test early. The
  // guard below does so before the fixture's tree is destroyed.
  fs::current_path(tree.root());
  struct BackToPrevious {
    fs::path folder;
    ~BackToPrevious() { fs::current_path(folder); }
  } restore{previous};
  struct Case {
    std::string workingDirectory;
    std::string reason;  // empty: the step is skipped
  };
  // The order matters for "w3": it is the fourth case, and case number 3 builds its family folder
  // as "w3". Moving rows would leave the relative path naming another case's folder, or none.
  const std::vector<Case> cases = {
      {"/", "it is the root folder"},
      {"/usr", "it is a top-level folder"},
      {home, homeRefusal(home)},
      {"w3", "it is not an absolute path of plain names"},
      {elsewhere, "it holds neither the job's executable nor its companion folder"},
      {linkToFamily, "it is reached through a symbolic link"},
      {tree.file("a-file"), ""},
      {tree.path("missing"), ""},
      {"", ""},  // no working folder at all
  };
  // Should the refusal ever fail, these host folders still could not go.
  hub.files->undeletable = {"/", "/usr", home, tree.path("w3")};
  int number = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.workingDirectory);
    const auto name = "w" + std::to_string(number++);
    // No known names are planted, so the executable alone makes the job a finding and gives a
    // fixed number of statuses.
    const auto folder = familyFolder(name, true);
    if (c.workingDirectory == linkToFamily) fs::create_directory_symlink(tree.path(name), linkToFamily);
    vorne::Dictionary more;
    if (!c.workingDirectory.empty()) more["WorkingDirectory"] = vorne::Value(c.workingDirectory);
    const auto job = daemon(name, folder + "/agent", more);
    auto made = compiledPlugin();
    const auto before = links.events().size();
    // Still a finding: a refused or skipped working folder changes neither the answer nor the
    // removal of the job file.
    EXPECT_TRUE(made.checkPlist(*job));
    auto statuses = texts(made);
    // Guards the fixed indexes used below.
    ASSERT_GE(statuses.size(), 4u);
    EXPECT_EQ(statuses.back(), "23 Success - ROSTIVAL plist: Optional(" + pathText(tree.path("jobs/" + name + ".plist")) + ")");
    // The four are executable detected, executable removed, job detected and job file removed. A
    // skipped folder adds nothing.
    if (c.reason.empty()) {
      EXPECT_EQ(statuses.size(), 4u);
      EXPECT_THAT(statuses, Not(Contains(::testing::HasSubstr("working directory"))));
    } else {
      // The refusal comes fourth, between the job's detection and the removal of its job file,
      // which makes five statuses in all.
      EXPECT_EQ(statuses[3], "24 Failure - Delete working directory - Error: Refused to delete " +
                                 c.workingDirectory + ": " + c.reason);
      // Its event goes out with the refusal.
      auto seen = eventPaths();
      seen.erase(seen.begin(), seen.begin() + static_cast<std::ptrdiff_t>(before));
      // Compared through the hub's entry, so the relative "w3" takes the same form as in the
      // recorded event.
      EXPECT_THAT(seen, Contains(hub.files->getEntry(c.workingDirectory)->getPath()));
    }
    if (!c.reason.empty()) {
      EXPECT_TRUE(present(c.workingDirectory));
    }
    // The check above looks at the link; this one makes sure that the folder behind it stayed too.
    if (c.workingDirectory == linkToFamily) {
      EXPECT_TRUE(present(tree.path(name)));
    }
    hub.servioAPI->daemons.clear();
  }
  EXPECT_TRUE(present(elsewhere));
}

// Calls the refusal check directly, without a plugin or a deletion, so real system folders can be
// named here.
TEST(RostivalWorkingDirectoryTest, OnlyAPlainFolderHoldingTheFamilysItemsMayGo) {
  testing::TemporaryTree tree;
  const auto folder = tree.folder("family");
  const auto executable = folder + "/bin/agent";
  const auto companion = tree.path("family/rostival-support");
  const std::string home = currentUserHomeDirectory();
  struct Case {
    std::string path;
    std::vector<std::string> belongings;
    std::optional<std::string> refusal;
  };
  // An empty refusal means the folder may go. A trailing slash is accepted, and one belonging
  // inside is enough, as the second row shows. "family-other" begins with the same letters as
  // "family" but does not hold its executable, so comparing plain text prefixes would not do. The
  // folder itself does not count as a belonging, nor does a path that leaves it through "..".
  const std::vector<Case> cases = {
      {folder, {executable}, std::nullopt},
      {folder + "/", {tree.path("x"), companion}, std::nullopt},
      // The executable may be gone already: its path still counts.
      {folder, {folder + "/gone"}, std::nullopt},
      {folder, {folder}, "it holds neither the job's executable nor its companion folder"},
      {folder, {folder + "/../elsewhere/agent"}, "it holds neither the job's executable nor its companion folder"},
      {tree.folder("family-other"), {executable}, "it holds neither the job's executable nor its companion folder"},
      {"family", {executable}, "it is not an absolute path of plain names"},
      {folder + "/../family", {executable}, "it is not an absolute path of plain names"},
      {"/", {executable}, "it is the root folder"},
      {"/Users", {"/Users/avery/x"}, "it is a top-level folder"},
      {"/Users/avery", {"/Users/avery/x"}, "it is a user's home folder"},
      {"/System/Library", {"/System/Library/x"}, "it is a standard folder"},
      {"/Network/Applications", {"/Network/Applications/x"}, "it is a standard folder"},
      {home, {home + "/x"}, homeRefusal(home)},
      {home + "/Library", {home + "/Library/x"}, "it is a standard folder"},
      {tree.path("missing"), {tree.path("missing/x")}, "it cannot be looked at"},
      {tree.file("file"), {tree.path("file/x")}, "it is not a folder"},
      {tree.link("link", folder), {tree.path("link/bin/agent")}, "it is reached through a symbolic link"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(workingDirectoryRefusal(c.path, c.belongings), c.refusal) << c.path;
  }
}

// Each of the three jobs misses on a different point, and none may leave a status or lose a file.
TEST_F(RostivalTest, OnlyJobsWithoutArgumentsWhoseExecutableHoldsTheMarkerAreInspected) {
  // Everything else would be a hit here: marked path, matching content and three known names. Only
  // the program arguments keep the job out.
  const auto withArguments = familyFolder("args", true, {0, 1, 2});
  daemon("args", "", {{"ProgramArguments", vorne::Value(vorne::Array{vorne::Value(withArguments + "/agent"),
                                                                      vorne::Value("--run")})}});
  // The content matches the rules but the path lacks the marker, so the file is never scanned.
  const auto unmarkedPath = tree.file("plain-folder/agent", kMarked);
  daemon("unmarked", unmarkedPath);
  // This job passes the path filter and reaches both checks, which miss: the content is plain and
  // two known names are one too few.
  const auto clean = familyFolder("clean", false, {0, 1});
  daemon("clean", clean + "/agent");
  auto run = plugin();
  EXPECT_EQ(run.run({}, hub, std::nullopt).statusCode(), Code::NoThreatDetected);
  EXPECT_THAT(run.statusReports().statuses, IsEmpty());
  EXPECT_TRUE(present(withArguments + "/agent"));
  EXPECT_TRUE(present(unmarkedPath));
  EXPECT_TRUE(present(clean + "/agent"));
  EXPECT_TRUE(present(tree.path("jobs/args.plist")));
}

TEST_F(RostivalTest, JobListingsAndTheirFailuresAsRootAndAsAUser) {
  const auto daemonFolder = familyFolder("d", true);
  const auto agentFolder = familyFolder("a", true);
  daemon("d", daemonFolder + "/agent");
  // Made with daemonJob but listed among the agents; the enumeration goes by the list a job comes
  // from.
  hub.servioAPI->agents.push_back(hub.daemonJob(tree.path("jobs/a.plist"),
                                                {{"Label", vorne::Value("com.valdrintest.a")},
                                                 {"Program", vorne::Value(agentFolder + "/agent")}}));
  {
    auto run = compiledPlugin();
    EXPECT_EQ(run.enumerateJobs().size(), 2u);
    // Set after compiledPlugin, which empties the set of failing listings before it returns.
    hub.servioAPI->failing = {"daemons"};
    const auto jobs = run.enumerateJobs();
    // The agent is still listed, so the daemon failure is the only status and the one about
    // finding no jobs is not added.
    EXPECT_EQ(jobs.size(), 1u);
    EXPECT_THAT(texts(run), ElementsAre("1 Failed to enumerate launch daemons: cannot list daemons"));
  }
  hub.servioAPI->failing.clear();
  hub.root = false;
  {
    auto run = compiledPlugin();
    // The daemon is still in the hub's list, but without root daemons are not asked for, which
    // leaves the agent.
    EXPECT_EQ(run.enumerateJobs().size(), 1u);
    hub.servioAPI->failing = {"agents"};
    // Listing failures alone, without any detection, are enough to give the whole run a failed
    // final status.
    EXPECT_EQ(run.run({}, hub, std::nullopt).statusCode(), Code::FailedToRemediate);
    EXPECT_THAT(texts(run), ElementsAre("1 Failed to enumerate launch agents: cannot list agents",
                                        "1 Failed to find launchagents or daemons on this system"));
  }
  // Nothing was looked at beyond the listings.
  EXPECT_TRUE(present(daemonFolder + "/agent"));
}

TEST_F(RostivalTest, RulesThatDoNotCompileEndTheRunBeforeAnyJob) {
  // A job that would hit on both checks, so its untouched files prove that the run ended before
  // looking at it.
  const auto folder = familyFolder("marked", true, {0, 1, 2});
  daemon("marked", folder + "/agent");
  auto run = plugin("rule broken {");
  EXPECT_EQ(run.run({}, hub, std::nullopt).statusCode(), Code::FailedToRemediate);
  // Exactly one status: the run returns before it lists any jobs.
  ASSERT_EQ(run.statusReports().statuses.size(), 1u);
  EXPECT_THAT(run.statusReports().statuses[0].description(), ::testing::StartsWith("Failed to compile YARA rule: "));
  EXPECT_TRUE(present(folder + "/agent"));
  EXPECT_TRUE(present(folder + "/rostival-support/" + rostivalKnownNames()[0]));
}

}  // namespace
}  // namespace valdrin
