// The three single-agent families over agents, programs and processes laid
// out in a temporary folder; JQD3FamilyA's processes are records and its
// kills are noted, never sent.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "engine/core/logging/tracer_domains.h"
#include "engine/families/JQD3FamilyA/jqd3_family_a.h"
#include "engine/families/JQD51FamilyA/jqd51_family_a.h"
#include "engine/families/Nwm0zjrkFamilyA/nwm0zjrk_family_a.h"
#include "engine/families/job_arguments/testing/described_removals.h"
#include "engine/utilities/paths/path_text.h"
#include "framework/files/path/testing/temporary_tree.h"
#include "platform/messagetracer/testing.h"
#include "platform/values/plist_io.h"

namespace valdrin::engine {
namespace {

using testing::describedRemovals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using valdrin::testing::TemporaryTree;
using vorne::Array;
using vorne::Dictionary;
using vorne::Value;
namespace fs = std::filesystem;

// The value goes in unchecked, so a caller can pass numbers or an empty list and still get a
// well-formed property list whose arguments are unusable.
std::string jobText(const Value& arguments) {
  return vorne::writeXmlPropertyList(Value(Dictionary{{"Label", "test"}, {"ProgramArguments", arguments}}));
}

// Googletest builds a new fixture for each test, so the folder and the captured records start
// fresh there. Within one test the records pile up, which is why the table loops compare counts
// before and after each check.
class SingleAgentFamilies : public ::testing::Test {
 protected:
  std::string home() const { return tree.path("home"); }
  std::vector<std::string> errors() const { return records.values(kTracerErrorDomain, kTracerErrorKey); }

  TemporaryTree tree;
  vorne::messagetracer::testing::CapturedRecords records;
};

// JQD3FamilyA: the run's processes and its kills.
class JQD3Check : public SingleAgentFamilies {
 protected:
  // The default uid equals the runUser that family() sets, so a process counts as the run's own
  // unless a case passes another one. The name is the same for every record, which leaves pid, uid
  // and arguments to decide who is ended.
  std::shared_ptr<ZNKProcessInfo> process(pid_t pid, std::vector<std::string> args, uid_t uid = ::getuid()) {
    auto info = std::make_shared<ZNKProcessInfo>();
    info->pid = pid;
    info->uid = uid;
    info->name = "Tarvex";
    info->args = std::move(args);
    return info;
  }
  // Each call builds a new family whose callbacks capture the fixture, so the fixture has to
  // outlive it. The kill callback notes the pid and answers Success; no signal leaves the test.
  JQD3FamilyA family(bool isRoot = false) {
    JQD3Surroundings surroundings;
    surroundings.persistencePlist = tree.path("home/Library/LaunchAgents/com.sorvanta.player.updater.plist");
    surroundings.home = [this] { return home(); };
    surroundings.runUser = ::getuid();
    // Read when the family asks, not when it is built, so the list in force is the one set before
    // secondaryCheck() runs.
    surroundings.runtimeProcesses = [this] { return processes; };
    surroundings.kill = [this](pid_t pid) {
      killed.push_back(pid);
      return ZNKProcessKillResult::Success;
    };
    return JQD3FamilyA(isRoot, std::move(surroundings));
  }
  // The path must stay equal to the persistencePlist set in family(); otherwise the check would
  // look at a place where no agent was planted.
  std::string plantAgent(const Array& arguments) {
    return tree.file("home/Library/LaunchAgents/com.sorvanta.player.updater.plist", jobText(arguments));
  }

  std::vector<std::shared_ptr<ZNKProcessInfo>> processes;
  // In the order of the kills. Tests that run several checks clear it in between, or leave it to
  // gather the kills of all of them.
  std::vector<pid_t> killed;
};

// Of eight processes two are ended: 4001 has the class path as its third argument, 4005 as its
// fourth. The match needs a whole argument equal to the path, so 4002 with ":/opt/lib" appended is
// spared.
TEST_F(JQD3Check, RemovesTheClassFolderAndTheAgentAndEndsItsRuntimes) {
  // The folder has to exist, since an agent naming a missing class path is not accepted at all.
  const auto classes = tree.folder("home/Library/Sorvanta/classes");
  const auto plist = plantAgent({"/usr/bin/tarvex", "-classpath", classes, "com.sorvanta.Updater"});
  // Pid 1, this process and its parent carry a matching command line and the run's own uid, so
  // nothing but their pid can spare them.
  processes = {
      process(4001, {"tarvex", "-classpath", classes, "com.sorvanta.Updater"}),
      process(4002, {"tarvex", "-classpath", classes + ":/opt/lib", "Main"}),  // only inside a longer element
      process(4003, {"tarvex", classes}),                                      // two arguments
      process(4004, {"tarvex", "-cp", classes, "Main"}, ::getuid() + 1),       // another user's
      process(1, {"tarvex", "-cp", classes, "Main"}),
      process(::getpid(), {"tarvex", "-cp", classes, "Main"}),
      process(::getppid(), {"tarvex", "-cp", classes, "Main"}),
      process(4005, {"tarvex", "-cp", "x", classes}),
  };
  // ElementsAre also fixes the order: the files come before the agent here, while JQD51FamilyA
  // returns its agent first.
  EXPECT_THAT(describedRemovals(family().secondaryCheck()), ElementsAre("files " + classes, "agents " + plist));
  EXPECT_THAT(killed, ElementsAre(4001, 4005));
  EXPECT_THAT(errors(), IsEmpty());

  // The process list still holds 4001 and 4005, so an empty kill list after this shows that a root
  // run ends nothing even with matching processes present.
  killed.clear();
  EXPECT_THAT(family(true).secondaryCheck(), IsEmpty()) << "the root run";
  EXPECT_THAT(killed, IsEmpty());
}

// The accepted shape is four texts with "-classpath" second and an existing folder third; most
// cases break one part of it. A matching process is present throughout, so a rejected agent must
// also leave the processes alone.
TEST_F(JQD3Check, AcceptsOnlyItsArgumentShapes) {
  const auto classes = tree.folder("home/Library/Sorvanta/classes");
  processes = {process(4001, {"tarvex", "-classpath", classes, "Main"})};
  // The content is the raw text of the file, which lets a case be no property list at all.
  // "numbers" has four elements, so its count is right and only the type is wrong. The UTF-8 case
  // spells out its XML around FF and FE, bytes that occur in no valid UTF-8 text.
  struct Case {
    const char* what;
    std::string content;
  } cases[] = {
      {"three arguments", jobText(Array{"tarvex", "-classpath", classes})},
      {"five arguments", jobText(Array{"tarvex", "-classpath", classes, "Main", "x"})},
      {"another option", jobText(Array{"tarvex", "-jar", classes, "Main"})},
      {"a class path that does not exist", jobText(Array{"tarvex", "-classpath", classes + "/gone", "Main"})},
      {"numbers", jobText(Array{1, 2, 3, 4})},
      {"no property list", "garbage"},
      {"a list", vorne::writeXmlPropertyList(Value(Array{"tarvex", "-classpath", classes, "Main"}))},
      {"invalid UTF-8",
       "<?xml version=\"1.0\"?><plist><dict><key>ProgramArguments</key><array>"
       "<string>\xff</string><string>-classpath</string><string>\xfe</string><string>M</string>"
       "</array></dict></plist>"},
  };
  for (const auto& c : cases) {
    tree.file("home/Library/LaunchAgents/com.sorvanta.player.updater.plist", c.content);
    EXPECT_THAT(family().secondaryCheck(), IsEmpty()) << c.what;
  }
  // The list is not cleared inside the loop, so a kill in any of the cases would show here.
  EXPECT_THAT(killed, IsEmpty());
  EXPECT_THAT(errors(), IsEmpty()) << "JQD3FamilyA writes no message";
}

// A class path that is not a folder of the infection's own goes nowhere: the
// agent is removed alone and the refusal is logged; its runtimes still end.
TEST_F(JQD3Check, RefusesClassPathsThatAreNotItsOwn) {
  // The folders to be refused are created first, so a refusal cannot be mistaken for the silent
  // rejection of a class path that does not exist.
  tree.folder("home/Library/LaunchAgents");
  tree.folder("home/Library/Application Support");
  tree.folder("home/.Trash");
  const auto outside = tree.folder("outside/classes");
  // Two ways out of the home through a link: "linked" is a parent folder on the way to the class
  // path, "classes-link" is the class path itself. Both start with the home's path as text, so a
  // plain prefix comparison would let them pass.
  fs::create_directory_symlink(tree.path("outside"), tree.path("home/linked"));
  fs::create_directory_symlink(outside, tree.path("home/classes-link"));
  // The trailing slash, the ".." and the "." are other spellings of folders refused above them, so
  // comparing the texts alone would miss them.
  const std::vector<std::string> refused = {
      home(),
      home() + "/Library",
      home() + "/Library/LaunchAgents",
      home() + "/Library/Application Support",
      home() + "/.Trash",
      home() + "/Library/",
      home() + "/Library/Sorvanta/../LaunchAgents",
      home() + "/./Library",
      outside,
      home() + "/linked/classes",
      home() + "/classes-link",
  };
  // The ".." spelling is looked up through Sorvanta. Without that folder the path would not
  // resolve, and the case would test a missing class path instead.
  fs::create_directories(home() + "/Library/Sorvanta");
  for (const auto& classPath : refused) {
    const auto plist = plantAgent({"tarvex", "-classpath", classPath, "Main"});
    // The process repeats the agent's spelling exactly, because processes are matched by the
    // argument's text.
    processes = {process(4001, {"tarvex", "-classpath", classPath, "Main"})};
    killed.clear();
    const auto before = errors().size();
    EXPECT_THAT(describedRemovals(family().secondaryCheck()), ElementsAre("agents " + plist)) << classPath;
    EXPECT_THAT(killed, ElementsAre(4001)) << classPath;
    const auto after = errors();
    // An assertion that stops the test, since back() on an empty vector below would be undefined.
    ASSERT_EQ(after.size(), before + 1) << classPath;
    // The message quotes the class path as the agent wrote it, with its "..", "." or trailing
    // slash kept.
    EXPECT_EQ(after.back(), "UVQ.JQD3.A: Not deleting the class path " + classPath +
                                ": it is no folder of its own inside the user's home");
  }
  // The counterpart to the refusals: a folder directly in Library that is not one of the standard
  // ones, and one a level below Caches, may both be removed.
  for (const auto& own : {home() + "/Library/Sorvanta", home() + "/Library/Caches/x"}) {
    fs::create_directories(own);
    EXPECT_TRUE(isRemovableClassPath(own, home())) << own;
  }
}

TEST_F(SingleAgentFamilies, JQD51ComparesTheExpandedProgramPath) {
  // Only the plist lies in the temporary folder. The check compares the program's path as text and
  // never looks for the program or the bundle on disk, so both can keep their "~" form without
  // being created.
  const JQD51Paths paths{tree.path("agents/com.GetSorvantaPlayer.plist"),
                         "~/Library/Lorwyn/GetSorvantaPlayer.app/Contents/Vorne/GetSorvantaPlayer",
                         "~/Library/Lorwyn/GetSorvantaPlayer.app"};
  // Expanded by the function the family itself uses, so the test holds whatever the home of the
  // user running it.
  const auto expanded = tildeExpanded(paths.binaryPath);
  struct Case {
    const char* what;
    std::string content;
    std::vector<std::string> found;
    // Null when the case must leave no error record. A mismatch such as "/bin/sh" is silent; a
    // list that cannot be read as texts is not.
    const char* message = nullptr;
  } cases[] = {
      {"the expanded program",
       jobText(Array{expanded, "-x"}),
       {"agents " + paths.plistPath, "files " + tildeExpanded(paths.bundlePath)}},
      {"the \"~\" form", jobText(Array{paths.binaryPath}), {}},
      {"another program", jobText(Array{"/bin/sh"}), {}},
      {"an empty list", jobText(Array{}), {}},
      {"no property list", "garbage", {}, "UVQ.JQD51.A: Bad plist format"},
      {"numbers", jobText(Array{1}), {}, "UVQ.JQD51.A: No plist ProgramArgs"},
      {"a program text only",
       vorne::writeXmlPropertyList(Value(Dictionary{{"Program", expanded}})),
       {},
       "UVQ.JQD51.A: No plist ProgramArgs"},
  };
  for (const auto& c : cases) {
    tree.file("agents/com.GetSorvantaPlayer.plist", c.content);
    const auto before = errors().size();
    EXPECT_EQ(describedRemovals(JQD51FamilyA(false, paths).secondaryCheck()), c.found) << c.what;
    const auto after = errors();
    // Exactly one new record or none, which also catches a message logged twice. It stops the test
    // before back() could meet an empty vector.
    ASSERT_EQ(after.size(), before + (c.message ? 1 : 0)) << c.what;
    if (c.message) {
      EXPECT_EQ(after.back(), c.message) << c.what;
    }
    // The same plist is still in place, so the first case shows a root run returning nothing where
    // the user's run finds two removals.
    EXPECT_THAT(JQD51FamilyA(true, paths).secondaryCheck(), IsEmpty()) << "root run: " << c.what;
  }
  // 10,000 arguments of which the first is the program.
  Array many(10000, Value("x"));
  // Only the front of the list is compared, so the 9,999 other elements must not change the
  // answer.
  many[0] = expanded;
  tree.file("agents/com.GetSorvantaPlayer.plist", jobText(many));
  EXPECT_EQ(JQD51FamilyA(false, paths).secondaryCheck().size(), 2u);
}

// The size limit is exclusive: with the same three markers, 69,999 bytes are accepted and 70,000
// are not.
TEST_F(SingleAgentFamilies, Nwm0zjrkNeedsAllThreeMarkersBelowTheLimit) {
  const Nwm0zjrkPaths paths{tree.path("agents/com.orvel.SearchHelper.plist"),
                            tree.path("home/Library/Lorwyn/SearchHelper")};
  // The agent stays the same through the whole table, so the results differ only by the program's
  // content.
  tree.file("agents/com.orvel.SearchHelper.plist", jobText(Array{paths.binaryPath}));
  // The markers sit at the start and dots fill the rest. All three make a text of 21 + 9 + 11 + 16
  // = 57 bytes, so 4096 adds 4,039 dots; a size below 57 would cut markers off.
  auto program = [](const std::vector<std::string>& markers, std::size_t size) {
    std::string content = "harmless test program";
    for (const auto& marker : markers) content += "|" + marker;
    content.resize(size, '.');
    return content;
  };
  struct Case {
    const char* what;
    std::string content;
    bool found;
  } cases[] = {
      {"all three", program({"nvupdate", "NetMonitor", "getSerialNumber"}, 4096), true},
      {"without getSerialNumber", program({"nvupdate", "NetMonitor"}, 4096), false},
      {"without nvupdate", program({"NetMonitor", "getSerialNumber"}, 4096), false},
      {"69,999 bytes", program({"nvupdate", "NetMonitor", "getSerialNumber"}, 69999), true},
      {"70,000 bytes", program({"nvupdate", "NetMonitor", "getSerialNumber"}, 70000), false},
  };
  for (const auto& c : cases) {
    tree.file("home/Library/Lorwyn/SearchHelper", c.content);
    const auto found = describedRemovals(Nwm0zjrkFamilyA(false, paths).secondaryCheck());
    if (c.found) {
      EXPECT_THAT(found, ElementsAre("agents " + paths.plistPath, "files " + paths.binaryPath)) << c.what;
    } else {
      EXPECT_THAT(found, IsEmpty()) << c.what;
    }
    EXPECT_THAT(Nwm0zjrkFamilyA(true, paths).secondaryCheck(), IsEmpty()) << "root run: " << c.what;
  }
  // A folder, a FIFO or a link to a device at the program's path is not read.
  fs::remove(paths.binaryPath);
  // create_symlink fails on an existing name, hence the removal before it. /dev/zero yields bytes
  // without end, so reading it to the end of the file would never return.
  fs::create_symlink("/dev/zero", paths.binaryPath);
  EXPECT_THAT(Nwm0zjrkFamilyA(false, paths).secondaryCheck(), IsEmpty());

  tree.file("agents/com.orvel.SearchHelper.plist", jobText(Array{1}));
  EXPECT_THAT(Nwm0zjrkFamilyA(false, paths).secondaryCheck(), IsEmpty());
  // The only record of the whole test: a missing marker, an oversized program and the device link
  // were all passed over without a message.
  EXPECT_THAT(errors(), ElementsAre("UVQ.Nwm0zjrk.A: No plist ProgramArgs"));
}

}  // namespace
}  // namespace valdrin::engine
