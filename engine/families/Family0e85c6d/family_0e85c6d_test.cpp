// Family0e85c6d's check over agents, bundles and an applications folder laid
// out in a temporary folder.
#include "engine/families/Family0e85c6d/family_0e85c6d.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "framework/files/path/testing/temporary_tree.h"
#include "platform/values/plist_io.h"

namespace valdrin::engine {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using vorne::Array;
using vorne::Dictionary;
using vorne::Value;

// Both markers are built into std::string from views that carry their length, so their NUL bytes
// reach the file.
std::string launcherMarkers() {
  return "launcher\n" + std::string(Family0e85c6d::kLauncherMarkers[0]) + "code\n" +
         std::string(Family0e85c6d::kLauncherMarkers[1]);
}

// The extension markers but the one at `left_out` (none when out of range).
std::string extensionCode(size_t leftOut = 99) {
  std::string code = "extension\n";
  // The default of 99 lies beyond the five markers, so nothing is left out; extensionCode(2) drops
  // "form=APMCS1" and keeps the other four.
  for (size_t i = 0; i < Family0e85c6d::kExtensionMarkers.size(); ++i)
    if (i != leftOut) code += std::string(Family0e85c6d::kExtensionMarkers[i]) + "\n";
  return code;
}

std::string installerConfig() {
  std::string text = "{";
  // The comma after the last key does not matter: the check looks for the key names as bytes and
  // does not parse the text.
  for (const auto key : Family0e85c6d::kInstallerConfigKeys) text += "\"" + std::string(key) + "\": \"x\",";
  return text + "}";
}

// The point sits one dictionary down, under NSExtension, which is where isLorwynExtensionInfo
// looks for it.
std::string extensionInfo(const std::string& point) {
  return vorne::writeXmlPropertyList(
      Value(Dictionary{{"NSExtension", Value(Dictionary{{"NSExtensionPointIdentifier", Value(point)}})}}));
}

std::string job(const std::vector<std::string>& arguments, Dictionary extra = {}) {
  Array list;
  for (const auto& argument : arguments) list.emplace_back(argument);
  // emplace leaves an existing key alone, so a Label given in `extra` wins over this default. The
  // arguments below are assigned instead and replace whatever `extra` held.
  extra.emplace("Label", Value("valdrintest.job"));
  extra["ProgramArguments"] = Value(list);
  return vorne::writeXmlPropertyList(Value(extra));
}

// A home, an applications folder and whatever else a case lays, in a temporary folder.
struct Layout {
  std::string home() const { return tree_.path("home"); }
  std::string apps() const { return tree_.path("Applications"); }
  // Creates the agents and applications folders before building the family. Without the agents
  // folder secondaryCheck would return before asking for agents, and a case expecting nothing
  // would pass for the wrong reason.
  Family0e85c6d family(bool isRoot = false) const {
    const std::string agents = tree_.folder("home/Library/LaunchAgents");
    tree_.folder("Applications");
    // The members are filled by position: agents folder, applications root, home, query. A field
    // added or moved in Places has to be followed here.
    Family0e85c6d::Places places{
        agents, apps() + "/", home(),
        [agents](const std::vector<std::string>& arguments, const std::vector<std::string>& keys) {
          // Names the folder explicitly, so the machine's own agents stay out of the test. The
          // lambda holds its own copy of the path, since the family outlives this call.
          return PlistStore::plists(agents, arguments, keys);
        }};
    return Family0e85c6d(isRoot, places);
  }
  std::string agent(const std::string& name, const std::vector<std::string>& arguments, Dictionary extra = {}) const {
    return tree_.file("home/Library/LaunchAgents/" + name, job(arguments, std::move(extra)));
  }
  // A bundle at `relative` whose executable is the marked launcher; answers the executable.
  std::string bundle(const std::string& relative, const std::string& content = launcherMarkers()) const {
    tree_.file(relative + "/Contents/Info.plist", "<plist/>");
    // The launcher lies inside Contents, so a case expecting the bundle's path proves that
    // removalTarget climbed from the executable.
    return tree_.file(relative + "/Contents/Vorne/launcher", content);
  }
  // An app in the applications folder with extensions in order, each
  // (extension point, code).
  std::string lorwynApp(const std::string& name, const std::vector<std::pair<std::string, std::string>>& extensions) const {
    // The index goes into the name, so two extensions become E0.appex and E1.appex. Cases about
    // which extension decides count on the walk meeting them in that order.
    for (size_t i = 0; i < extensions.size(); ++i) {
      const std::string extension = "Applications/" + name + "/Contents/PlugIns/E" + std::to_string(i) + ".appex";
      tree_.file(extension + "/Contents/Info.plist", extensionInfo(extensions[i].first));
      tree_.file(extension + "/Contents/Vorne/E" + std::to_string(i), extensions[i].second);
    }
    return apps() + "/" + name;
  }

  valdrin::testing::TemporaryTree tree_;
};

// Each test gets a tree of its own through Layout. The table tests make a further Layout for each
// case, so that one case's agents are not found by the next.
class Family0e85c6dTest : public ::testing::Test, public Layout {};

// (file removal, agent removal) paths of a check's answer, in order.
std::pair<std::vector<std::string>, std::vector<std::string>> paths(const RemediationList& result) {
  std::pair<std::vector<std::string>, std::vector<std::string>> found;
  for (const auto& remediation : result) {
    if (auto* agents = dynamic_cast<AgentRemoval*>(remediation.get())) {
      EXPECT_TRUE(found.second.empty()) << "two agent removals";
      found.second = agents->filePathList();
    } else if (auto* files = dynamic_cast<FileRemoval*>(remediation.get())) {
      // Also fails when an agent removal has already been seen, which pins the order in which
      // secondaryCheck returns the two.
      EXPECT_TRUE(found.first.empty() && found.second.empty()) << "the file removal comes first, once";
      found.first = files->filePathList();
    }
  }
  return found;
}

TEST_F(Family0e85c6dTest, DetectionData) {
  // Each marker is 13 bytes: the first is 6 letters, 4 letters and 3 NULs, the second 5, 5 and 3.
  // Built without a length, a view would end at the leading NUL and be empty.
  const std::vector<std::pair<std::string_view, size_t>> lengths{
      {Family0e85c6d::kLauncherMarkers[0], 13}, {Family0e85c6d::kLauncherMarkers[1], 13}};
  for (const auto& [marker, length] : lengths) EXPECT_EQ(marker.size(), length);
  EXPECT_EQ(Family0e85c6d::kLauncherMarkers[0].front(), '\0');
  EXPECT_EQ(Family0e85c6d::kLauncherMarkers[1].back(), '\0');
  EXPECT_EQ(Family0e85c6d::kExtensionMarkers.size(), 5U);
  EXPECT_EQ(Family0e85c6d::kInstallerConfigKeys.size(), 10U);
  // Built with the default places to check their values. The check itself is not run on it, so the
  // real home is not searched.
  const Family0e85c6d real(false);
  EXPECT_EQ(real.familyName(), "UVQ.0e85c6d");
  EXPECT_EQ(real.USER_LAUNCH_AGENTS(), "~/Library/LaunchAgents");
  EXPECT_EQ(real.APPLICATION_ROOT(), "/Applications/");
  EXPECT_THAT(real.fileList(), IsEmpty());
  EXPECT_THAT(real.agentList(), IsEmpty());
}

TEST_F(Family0e85c6dTest, NothingInTheRootRunOrWithoutAnAgentFolder) {
  const std::string launcher = tree_.file("bin/launcher", launcherMarkers());
  agent("a.plist", {launcher, "-trigger", "-app_name"});
  // The same marked agent is laid for both runs, so only isRoot makes the difference. The user run
  // answers two remediations, one for files and one for agents.
  EXPECT_THAT(family(true).secondaryCheck(), IsEmpty());
  EXPECT_EQ(family(false).secondaryCheck().size(), 2U);

  // path() is used here rather than folder(), so the agents folder is named but not created.
  valdrin::testing::TemporaryTree bare;
  Family0e85c6d::Places places{bare.path("home/Library/LaunchAgents"), bare.path("Applications/"), bare.path("home"),
                               [&](const std::vector<std::string>&, const std::vector<std::string>&) {
                                 // The query itself reports the failure, as an empty answer alone
                                 // could not show whether agents had been asked for.
                                 ADD_FAILURE() << "agents asked for without an agent folder";
                                 return PlistStore::Plists{};
                               }};
  EXPECT_THAT(Family0e85c6d(false, places).secondaryCheck(), IsEmpty());
}

TEST_F(Family0e85c6dTest, WhatEachAgentRemoves) {
  struct Case {
    const char* name;
    // Lays the case in the fixture; answers the expected (files, agents).
    std::function<std::pair<std::vector<std::string>, std::vector<std::string>>(Layout&)> lay;
  };
  const std::vector<Case> cases{
      {"a launcher outside a bundle is removed itself",
       [](Layout& t) {
         // The launcher is called Tool and a marked Tool.app stands ready, yet the app must stay:
         // without a bundle there is no app name to look up.
         const auto launcher = t.tree_.file("bin/Tool", launcherMarkers());
         const auto plist = t.agent("a.plist", {launcher, "-trigger", "-app_name"});
         t.lorwynApp("Tool.app", {{Family0e85c6d::kLorwynExtensionPoint, extensionCode()}});
         return std::pair{std::vector{launcher}, std::vector{plist}};
       }},
      {"the bundle and the same-named app with the marked extension",
       [](Layout& t) {
         const auto launcher = t.bundle("home/Library/Player/Player.app");
         // "-firstAppId" stands before "-trigger" and after another argument, so the query has to
         // go by presence, not by position.
         const auto plist = t.agent("a.plist", {launcher, "x", "-firstAppId", "-trigger"});
         // E0 is of another kind and is skipped, so the marked E1 decides and the app follows the
         // bundle in the expected list.
         const auto app = t.lorwynApp("Player.app", {{"com.orvel.other.extension", "nothing"},
                                                     {Family0e85c6d::kLorwynExtensionPoint, extensionCode()}});
         return std::pair{std::vector{t.tree_.path("home/Library/Player/Player.app"), app}, std::vector{plist}};
       }},
      {"the first browser extension decides",
       [](Layout& t) {
         const auto launcher = t.bundle("home/Library/Player/Player.app");
         const auto plist = t.agent("a.plist", {launcher, "-trigger", "-app_name"});
         // E0 is a browser extension lacking one of the five markers. It settles the answer as no,
         // although E1 carries them all.
         t.lorwynApp("Player.app", {{Family0e85c6d::kLorwynExtensionPoint, extensionCode(2)},
                                    {Family0e85c6d::kLorwynExtensionPoint, extensionCode()}});
         return std::pair{std::vector{t.tree_.path("home/Library/Player/Player.app")}, std::vector{plist}};
       }},
      {"an installer configuration beside the bundle takes its folder, and no app is looked for",
       [](Layout& t) {
         const auto launcher = t.bundle("home/Library/Installer/Player.app");
         // With the configuration the target becomes "home/Library/Installer". That does not end
         // in ".app", so the marked Player.app is not examined and stays.
         t.tree_.file("home/Library/Installer/config.json", installerConfig());
         const auto plist = t.agent("a.plist", {launcher, "-trigger", "-app_name"});
         t.lorwynApp("Player.app", {{Family0e85c6d::kLorwynExtensionPoint, extensionCode()}});
         return std::pair{std::vector{t.tree_.path("home/Library/Installer")}, std::vector{plist}};
       }},
      {"an agent matched by both queries is listed once",
       [](Layout& t) {
         const auto launcher = t.tree_.file("bin/launcher", launcherMarkers());
         // The three arguments satisfy both queries, so the agent becomes a candidate twice, while
         // its paths are expected once.
         const auto plist = t.agent("a.plist", {launcher, "-trigger", "-app_name", "-firstAppId"});
         return std::pair{std::vector{launcher}, std::vector{plist}};
       }},
      {"a removal agent's watched launcher goes too",
       [](Layout& t) {
         const auto launcher = t.tree_.file("bin/launcher", launcherMarkers());
         const auto watched = t.bundle("home/Library/Watched/Watched.app");
         // The Label passes through job unchanged. Only the first watched path is followed, up to
         // its bundle; "/elsewhere" has to be a text but is not looked at.
         const auto plist = t.agent("a.plist", {launcher, "-trigger", "-app_name"},
                                    {{"Label", Value("com.player.AppRemoval")},
                                     {"WatchPaths", Value(Array{Value(watched), Value("/elsewhere")})}});
         return std::pair{std::vector{launcher, t.tree_.path("home/Library/Watched/Watched.app")}, std::vector{plist}};
       }},
      {"a watched path without the markers, or a label of another kind, adds nothing",
       [](Layout& t) {
         const auto launcher = t.tree_.file("bin/launcher", launcherMarkers());
         const auto unmarked = t.tree_.file("bin/unmarked", "plain");
         // Here the label fits and the watched file is unmarked. In b.plist below the watched
         // launcher is marked and the label has the wrong ending. Both agents still go because of
         // their own launcher, which is listed once.
         const auto plist = t.agent("a.plist", {launcher, "-trigger", "-app_name"},
                                    {{"Label", Value("com.player.AppRemoval")}, {"WatchPaths", Value(Array{Value(unmarked)})}});
         const auto other = t.agent("b.plist", {launcher, "-trigger", "-app_name"},
                                    {{"Label", Value("com.player.AppRemovalAgent")},
                                     {"WatchPaths", Value(Array{Value(t.bundle("home/W.app"))})}});
         return std::pair{std::vector{launcher}, std::vector{plist, other}};
       }},
      {"WatchPaths of numbers or of 10,000 entries",
       [](Layout& t) {
         const auto launcher = t.tree_.file("bin/launcher", launcherMarkers());
         const auto watched = t.tree_.file("bin/watched", launcherMarkers());
         // With 10,000 copies of the path the list is far beyond the size at which a plist is
         // still loaded, so this agent is missing from the expected answer.
         Array many(10000, Value(watched));
         // The number comes first and a marked launcher second. The list is refused as a whole, so
         // the launcher after the number is not added.
         const auto numbers = t.agent("a.plist", {launcher, "-trigger", "-app_name"},
                                      {{"Label", Value("x.AppRemoval")},
                                       {"WatchPaths", Value(Array{Value(std::int64_t{1}), Value(watched)})}});
         t.tree_.file("home/Library/LaunchAgents/b.plist",
                                         job({launcher, "-trigger", "-app_name"},
                                             {{"Label", Value("x.AppRemoval")}, {"WatchPaths", Value(many)}}));
         // The second is over the plist limit and never loaded.
         return std::pair{std::vector{launcher}, std::vector{numbers}};
       }},
      {"launchers at the size limit, unmarked, or of other kinds are not the family's",
       [](Layout& t) {
         // Padding follows the markers, so both are still in the file: exactly 2,000,000 bytes is
         // refused, and the 1,999,999 bytes of bin/under below are accepted.
         std::string big = launcherMarkers();
         big.resize(Family0e85c6d::kMaxLauncherSize, ' ');
         t.agent("a.plist", {t.tree_.file("bin/big", big), "-trigger", "-app_name"});
         t.agent("b.plist", {t.tree_.file("bin/one", std::string(Family0e85c6d::kLauncherMarkers[0])), "-trigger",
                             "-app_name"});
         // Opening a FIFO for reading normally waits for a writer, so this case would hang if the
         // check opened it like a plain file.
         t.agent("c.plist", {t.tree_.fifo("fifo"), "-trigger", "-app_name"});
         t.agent("d.plist", {t.tree_.folder("folder"), "-trigger", "-app_name"});
         // The launcher is marked, but without "-trigger" neither query matches the agent.
         t.agent("e.plist", {t.tree_.file("bin/missing-trigger", launcherMarkers()), "-app_name"});
         t.agent("f.plist", {t.tree_.path("bin/none"), "-trigger", "-app_name"});
         std::string under = launcherMarkers();
         under.resize(Family0e85c6d::kMaxLauncherSize - 1, ' ');
         const auto plist = t.agent("g.plist", {t.tree_.file("bin/under", under), "-trigger", "-app_name"});
         return std::pair{std::vector{t.tree_.path("bin/under")}, std::vector{plist}};
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Layout fixture;
    // The case must be laid before the check runs, since the check reads the disk when called. Its
    // answer also holds the paths, known only once the files exist.
    const auto expected = c.lay(fixture);
    const auto found = paths(fixture.family().secondaryCheck());
    // Order counts in both comparisons: a launcher's own target comes before its watched path and
    // its app.
    EXPECT_THAT(found.first, ElementsAreArray(expected.first));
    EXPECT_THAT(found.second, ElementsAreArray(expected.second));
  }
}

// An installer configuration may lie anywhere a user can write: the folder
// that holds the app goes only when it is an installer's own folder.
TEST_F(Family0e85c6dTest, TheWholeFolderGoesOnlyWhenItIsTheInstallersOwn) {
  struct Case {
    const char* name;
    std::string bundleFolder;  // relative to the tree
    std::string config;        // relative to the tree; "" for none
    bool folderTaken;
  };
  // Except for the last two rows, the configuration lies directly beside the bundle. The refused
  // ones among them therefore test the kept folders, and the last two test that deeper files do
  // not count.
  const std::vector<Case> cases{
      {"beside the bundle", "home/Library/Setup", "home/Library/Setup/settings", true},
      {"in the applications folder", "Applications", "Applications/settings", false},
      {"in a user's applications folder", "home/Applications", "home/Applications/settings", false},
      {"in the home", "home", "home/settings", false},
      {"in the home's Library", "home/Library", "home/Library/settings", false},
      {"in Downloads", "home/Downloads", "home/Downloads/settings", false},
      {"in Desktop", "home/Desktop", "home/Desktop/settings", false},
      {"only inside another app below the folder", "home/Library/Setup", "home/Library/Setup/Other.app/settings",
       false},
      {"only one level down", "home/Library/Setup", "home/Library/Setup/sub/settings", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Layout t;
    const auto launcher = t.bundle(c.bundleFolder + "/Player.app");
    t.tree_.file(c.config, installerConfig());
    // removalTarget is asked directly, so neither an agent nor the secondary check is involved;
    // the answer is either the folder or the bundle in it.
    EXPECT_EQ(t.family().removalTarget(launcher),
              t.tree_.path(c.folderTaken ? c.bundleFolder : c.bundleFolder + "/Player.app"));
  }

  // A folder reached through a link is never taken, nor a configuration that is a link.
  const auto real = bundle("home/Library/Real/Player.app");
  tree_.file("home/Library/Real/settings", installerConfig());
  tree_.link("home/Library/Linked", tree_.path("home/Library/Real"));
  // The configuration can be reached through the link, but the folder's last component is a link,
  // so the answer stays at the bundle, under the path it was asked for.
  EXPECT_EQ(family().removalTarget(tree_.path("home/Library/Linked/Player.app/Contents/Vorne/launcher")),
            tree_.path("home/Library/Linked/Player.app"));
  // The same folder by its real path is taken, which shows that the link alone made the difference
  // above.
  EXPECT_EQ(family().removalTarget(real), tree_.path("home/Library/Real"));
  const auto other = bundle("home/Library/Other/Player.app");
  // The link leads to a valid configuration, but entries must be regular files themselves, so the
  // folder is not taken.
  tree_.link("home/Library/Other/settings", tree_.path("home/Library/Real/settings"));
  EXPECT_EQ(family().removalTarget(other), tree_.path("home/Library/Other/Player.app"));

  // A configuration at the size limit does not count.
  std::string large = installerConfig();
  // Padded to exactly 10,000 bytes with every key still in it: the limit itself is already too
  // large.
  large.resize(Family0e85c6d::kMaxInstallerConfigSize, ' ');
  const auto big = bundle("home/Library/Big/Player.app");
  tree_.file("home/Library/Big/settings", large);
  EXPECT_EQ(family().removalTarget(big), tree_.path("home/Library/Big/Player.app"));

  // The folders above any home and the system's.
  for (const std::string folder : {"/", "/Users", "/Users/someone", "/Library", "/System", "/var/root"})
    EXPECT_NE(family().removalTarget(folder + (folder == "/" ? "" : "/") + "X.app/Contents/Vorne/x"), folder)
        << folder;

  // A folder right below "/" that anyone may write to, holding the app and a
  // configuration beside it: the app goes, never the machine's "/tmp".
  const std::string name = "valdrin-0e85c6d-" + std::to_string(::getpid());
  const std::string shared = "/tmp/" + name + ".app";
  // This case needs the real "/tmp", outside the temporary tree. The process id in the names keeps
  // runs at the same time apart.
  std::filesystem::create_directories(shared + "/Contents/Vorne");
  std::ofstream(shared + "/Contents/Info.plist") << "<plist/>";
  std::ofstream(shared + "/Contents/Vorne/launcher") << launcherMarkers();
  std::ofstream("/tmp/" + name + "-settings") << installerConfig();
  // An EXPECT rather than an ASSERT, so that a failure still reaches the two removals below; these
  // files lie outside the tree and have to be cleared by hand.
  EXPECT_EQ(family().removalTarget(shared + "/Contents/Vorne/launcher"), shared);
  std::filesystem::remove_all(shared);
  std::filesystem::remove("/tmp/" + name + "-settings");
}

TEST_F(Family0e85c6dTest, ExtensionInformationLists) {
  struct Case {
    const char* name;
    std::string content;
    bool lorwyn;
  };
  const std::string lorwyn = extensionInfo(Family0e85c6d::kLorwynExtensionPoint);
  std::string at9999 = lorwyn;
  // Spaces before the closing tag leave the property list's meaning unchanged, so size is all that
  // differs between this list and the short one. One space more gives the 10,000 bytes that are
  // refused.
  at9999.insert(at9999.rfind("</plist>"), std::string(9999 - lorwyn.size(), ' '));
  std::string at10000 = at9999;
  at10000.insert(at10000.rfind("</plist>"), " ");
  const std::vector<Case> cases{
      {"the browser's extension point", lorwyn, true},
      {"9,999 bytes", at9999, true},
      {"10,000 bytes", at10000, false},
      {"another point", extensionInfo("com.orvel.Lorwyn.extension2"), false},
      {"a number", vorne::writeXmlPropertyList(Value(Dictionary{
                       {"NSExtension", Value(Dictionary{{"NSExtensionPointIdentifier", Value(std::int64_t{1})}})}})),
       false},
      {"NSExtension a text", vorne::writeXmlPropertyList(Value(Dictionary{{"NSExtension", Value("x")}})), false},
      {"a list", vorne::writeXmlPropertyList(Value(Array{Value(lorwyn)})), false},
      {"garbage", "garbage", false},
  };
  // Checks the padding first: with sizes off by one, the two cases at the limit would prove
  // nothing.
  ASSERT_EQ(at9999.size(), 9999U);
  ASSERT_EQ(at10000.size(), 10000U);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case is written to the same path, so the answer has to come from what the file holds
    // now.
    EXPECT_EQ(family().isLorwynExtensionInfo(tree_.file("Info.plist", c.content)), c.lorwyn);
  }
  // A missing list is answered by the existence test, before any load is tried.
  EXPECT_FALSE(family().isLorwynExtensionInfo(tree_.path("missing.plist")));
}

TEST_F(Family0e85c6dTest, PlugInsFoldersThatLeadAstray) {
  // A link loop, and a link to a folder holding a marked extension: neither is walked.
  tree_.link("Applications/Loop.app/Contents/PlugIns", tree_.path("Applications/Loop.app/Contents/PlugIns"));
  // The link points at itself, so following it could never reach a folder.
  EXPECT_FALSE(family().appCarriesMarkedLorwynExtension(apps() + "/Loop.app"));
  lorwynApp("Marked.app", {{Family0e85c6d::kLorwynExtensionPoint, extensionCode()}});
  // Shows that the extension is found by its real path, so the refusal through Linked.app below is
  // due to the link.
  EXPECT_TRUE(family().appCarriesMarkedLorwynExtension(apps() + "/Marked.app"));
  tree_.link("Applications/Linked.app/Contents/PlugIns", apps() + "/Marked.app/Contents/PlugIns");
  EXPECT_FALSE(family().appCarriesMarkedLorwynExtension(apps() + "/Linked.app"));

  // 10,000 extensions of another kind before the marked one.
  const std::string many = tree_.folder("Applications/Many.app/Contents/PlugIns");
  // These bundles are bare folders without an Info.plist, so each is turned down by the existence
  // test, without the cost of a thrown error. ASSERT stops at the first folder that cannot be
  // made.
  for (int i = 0; i < 10000; ++i) ASSERT_EQ(::mkdir((many + "/A" + std::to_string(i) + ".appex").c_str(), 0755), 0);
  tree_.file("Applications/Many.app/Contents/PlugIns/Z.appex/Contents/Info.plist",
             extensionInfo(Family0e85c6d::kLorwynExtensionPoint));
  tree_.file("Applications/Many.app/Contents/PlugIns/Z.appex/Contents/Vorne/Z", extensionCode());
  // The walk has no cap on the number of extensions: the marked one must be found behind 10,000
  // others.
  EXPECT_TRUE(family().appCarriesMarkedLorwynExtension(apps() + "/Many.app"));
}

}  // namespace
}  // namespace valdrin::engine
