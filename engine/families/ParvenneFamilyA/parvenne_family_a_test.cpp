// ParvenneFamilyA's checks over a home laid out in a temporary folder, with
// signed fixture programs standing in for the interpreter's copy.
#include "engine/families/ParvenneFamilyA/parvenne_family_a.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "framework/files/path/testing/temporary_tree.h"
#include "platform/messagetracer/testing.h"
#include "platform/values/plist_io.h"

namespace valdrin::engine {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using vorne::Array;
using vorne::Dictionary;
using vorne::Value;

// The text secondaryCheck logs when its count reaches the bound.
constexpr const char* kMaxIterations = "Max iterations for plist";

// XML text of an agent plist with these arguments in order, since both agent forms are told by
// position.
std::string jobWith(const std::vector<std::string>& arguments) {
  Array list;
  for (const auto& argument : arguments) list.emplace_back(argument);
  return vorne::writeXmlPropertyList(Value(Dictionary{{"Label", Value("x")}, {"ProgramArguments", Value(list)}}));
}

// The five arguments of the relay form. None of the files has to exist, because the relay is
// recognised by its arguments alone.
std::string relayJob() { return jobWith({"/tmp/tor", "--defaults-torrc", "/tmp/d", "-f", "/tmp/c"}); }
// The closing "x" is needed: it makes the eighth argument, and a list of seven would not be taken
// for a web shell whatever the program.
std::string webJob(const std::string& program) {
  return jobWith({program, "-S", "127.0.0.1:8080", "-t", "/tmp/root", "-c", "/tmp/php.ini", "x"});
}

class ParvenneFamilyATest : public ::testing::Test {
 protected:
  // Only a path; the folders appear once agent() lays the first file below them.
  std::string home() const { return tree_.path("home"); }
  std::string agent(const std::string& name, const std::string& content) {
    return tree_.file("home/Library/LaunchAgents/" + name, content);
  }
  std::vector<std::string> errors() const {
    return records_.values("com.orvel.znkv3.error", "com.orvel.message.error");
  }

  valdrin::testing::TemporaryTree tree_;
  vorne::messagetracer::testing::CapturedRecords records_;
};

TEST_F(ParvenneFamilyATest, ListsAndName) {
  // Uses the default "~", so only the lists are looked at and no check runs against a real home.
  const ParvenneFamilyA family(false);
  EXPECT_EQ(family.familyName(), "UVQ.Parvenne.A");
  ASSERT_EQ(family.fileList().size(), 3U);
  EXPECT_EQ(family.fileList()[0].filePath(), "~/Library/.dropbox");
  EXPECT_EQ(family.fileList()[0].permissionString(), "drwxr-xr-x");
  EXPECT_EQ(family.fileList()[2].filePath(), "~/Library/.dropbox/deamon.php");
  ASSERT_EQ(family.agentList().size(), 3U);
  EXPECT_EQ(family.agentList()[2].filePath(), "~/Library/LaunchAgents/com.getdropbox.dropbox.timegrabber.plist");
}

TEST_F(ParvenneFamilyATest, PrimaryCheckNeedsTheWholeInstallation) {
  const std::vector<std::string> parts{"Library/.dropbox/ego.php", "Library/.dropbox/deamon.php",
                                       "Library/LaunchAgents/com.getdropbox.dropbox.usercontent.plist",
                                       "Library/LaunchAgents/com.getdropbox.dropbox.integritycheck.plist",
                                       "Library/LaunchAgents/com.getdropbox.dropbox.timegrabber.plist"};
  // One round for each part left out, then a last one with missing == 5, which leaves nothing out
  // and is the only round that expects removals.
  for (size_t missing = 0; missing <= parts.size(); ++missing) {
    SCOPED_TRACE(missing);
    // A new tree each round; files kept from the round before would fill the gap under test.
    valdrin::testing::TemporaryTree tree;
    for (size_t i = 0; i < parts.size(); ++i)
      if (i != missing) tree.file("home/" + parts[i], "x");
    ParvenneFamilyA family(false, tree.path("home"));
    const auto result = family.primaryCheck();
    if (missing < parts.size()) {
      EXPECT_THAT(result, IsEmpty());
      continue;
    }
    ASSERT_EQ(result.size(), 2U);
    const std::string agents = tree.path("home/Library/LaunchAgents/com.getdropbox.dropbox.");
    // The agent removal comes first. The cast to a reference throws if the entry is of another
    // type, so a changed order fails the test.
    EXPECT_THAT(dynamic_cast<AgentRemoval&>(*result[0]).filePathList(),
                ElementsAre(agents + "usercontent.plist", agents + "integritycheck.plist",
                            agents + "timegrabber.plist"));
    EXPECT_THAT(dynamic_cast<FileRemoval&>(*result[1]).filePathList(), ElementsAre(tree.path("home/Library/.dropbox")));
    // The same complete tree, seen by the root run, gives nothing.
    ParvenneFamilyA root(true, tree.path("home"));
    EXPECT_THAT(root.primaryCheck(), IsEmpty());
  }
}

// Every case lays a complete pair of agents, so the outcome depends only on the program the
// web-shell agent names.
TEST_F(ParvenneFamilyATest, WebShellProgramMustBeTheSignedCopy) {
  struct Case {
    const char* name;
    std::string program;
    bool found;
  };
  const std::vector<Case> cases{
      {"the signed copy", INTERPRETER_FIXTURE, true},
      {"the system interpreter's own path", "/usr/bin/php", false},
      {"unsigned", FIXTURE_UNSIGNED, false},
      {"ad hoc", FIXTURE_ADHOC, false},
      {"another identifier", FIXTURE_FOREIGN, false},
      {"missing", "/nonexistent/php", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    valdrin::testing::TemporaryTree tree;
    // The prefixes fix the order of examination: the relay is met first and has to be held until
    // the web shell turns up.
    tree.file("home/Library/LaunchAgents/a-relay.plist", relayJob());
    tree.file("home/Library/LaunchAgents/b-web.plist", webJob(c.program));
    ParvenneFamilyA family(false, tree.path("home"));
    const auto result = family.secondaryCheck();
    if (!c.found) {
      EXPECT_THAT(result, IsEmpty());
      continue;
    }
    ASSERT_EQ(result.size(), 1U);
    auto* log = dynamic_cast<FileLog*>(result[0].get());
    // Ends the test here if the entry is not a FileLog, before the pointer is used.
    ASSERT_NE(log, nullptr);
    // The web shell is listed first although the relay was examined first: the log is written only
    // once both are known, in a fixed order.
    EXPECT_THAT(log->filePathList(),
                ElementsAre("Webshell: " + c.program, "b-web.plist", "TBinary: /tmp/tor", "a-relay.plist"));
  }
}

TEST_F(ParvenneFamilyATest, ProgramThatIsAFifoIsNeverOpened) {
  // Opening a FIFO for reading would wait for a writer forever.
  const std::string fifo = tree_.fifo("php");
  // With a relay present, only the refusal of the FIFO keeps the pair from being complete.
  agent("a-relay.plist", relayJob());
  agent("b-web.plist", webJob(fifo));
  ParvenneFamilyA family(false, home());
  EXPECT_THAT(family.secondaryCheck(), IsEmpty());
}

// Each plist here falls out at another point, yet all of them have to enter the history, or every
// call would read them again.
TEST_F(ParvenneFamilyATest, PlistsThatGiveNoFindingStillCount) {
  // Exactly the limit, which already counts as too large.
  agent("a-big.plist", std::string(ParvenneFamilyA::kMaxAgentPlistSize, ' '));
  // Ten bytes that begin like a binary property list, with no usable content after them.
  agent("b-binary.plist", std::string("bplist00\x01\x02", 10));
  // A readable property list whose top level is a list, so there is no "ProgramArguments" to look
  // up.
  agent("c-list.plist", vorne::writeXmlPropertyList(Value(Array{Value("x")})));
  // The relay form in count and switches, but with numbers in two places. A list that is not all
  // texts gives no arguments, so it is not taken for a relay.
  agent("d-numbers.plist",
        vorne::writeXmlPropertyList(Value(Dictionary{
            {"ProgramArguments", Value(Array{Value("/tmp/tor"), Value("--defaults-torrc"), Value(std::int64_t{1}),
                                             Value("-f"), Value(std::int64_t{2})})}})));
  // A real relay agent under a name with a line break and a byte that is not valid UTF-8. The
  // history has to hold the name byte for byte, or the next call would not recognise it.
  agent("e-name\n\xff.plist", relayJob());
  // Left out of the history for its ending, although its content is a relay agent.
  agent("f-other.txt", relayJob());
  ParvenneFamilyA family(false, home());
  EXPECT_THAT(family.secondaryCheck(), IsEmpty());
  const std::string agents = home() + "/Library/LaunchAgents/";
  EXPECT_THAT(family.fileHistory(), ElementsAre(agents + "a-big.plist", agents + "b-binary.plist",
                                                agents + "c-list.plist", agents + "d-numbers.plist",
                                                agents + "e-name\n\xff.plist"));
  // Examined plists are skipped by the next call on the same object.
  EXPECT_THAT(family.secondaryCheck(), IsEmpty());
  EXPECT_EQ(family.fileHistory().size(), 5U);
  // A relay agent alone is no finding, and it is not paired with a web shell
  // that appears later.
  agent("g-web.plist", webJob(INTERPRETER_FIXTURE));
  // The relay in "e-name" is skipped as already examined, so this call sees the web shell alone.
  EXPECT_THAT(family.secondaryCheck(), IsEmpty());
  // Unreadable plists are passed over silently; only reaching the bound logs an error here.
  EXPECT_THAT(errors(), IsEmpty());
}

// Pins both edges of the bound. The error is logged from 1000 examined plists on, while the walk
// stops after 1001, so 2000 laid plists leave 999 unexamined.
TEST_F(ParvenneFamilyATest, ScanBound) {
  struct Case {
    int plists;
    size_t examined;
    bool logged;
  };
  for (const Case c : {Case{999, 999, false}, Case{1000, 1000, true}, Case{1001, 1001, true},
                       Case{2000, 1001, true}}) {
    SCOPED_TRACE(c.plists);
    valdrin::testing::TemporaryTree tree;
    // Captured anew for each case, so that an error logged by one case is not counted in the next.
    vorne::messagetracer::testing::CapturedRecords records;
    const std::string job = jobWith({"/bin/true"});
    // Five-digit names, all with a harmless job, so no pair can end the walk before the bound
    // does.
    for (int i = 0; i < c.plists; ++i) tree.file("home/Library/LaunchAgents/" + std::to_string(10000 + i) + ".plist", job);
    ParvenneFamilyA family(false, tree.path("home"));
    EXPECT_THAT(family.secondaryCheck(), IsEmpty());
    EXPECT_EQ(family.fileHistory().size(), c.examined);
    const auto logged = records.values("com.orvel.znkv3.error", "com.orvel.message.error");
    if (c.logged)
      EXPECT_THAT(logged, ElementsAre(kMaxIterations));
    else
      EXPECT_THAT(logged, IsEmpty());
  }
}

// The same pair gives a finding in the user's run. The empty history shows that the root run
// examines no plist, rather than examining them and dropping the result.
TEST_F(ParvenneFamilyATest, RootRunScansNothing) {
  agent("a-relay.plist", relayJob());
  agent("b-web.plist", webJob(INTERPRETER_FIXTURE));
  ParvenneFamilyA family(true, home());
  EXPECT_THAT(family.secondaryCheck(), IsEmpty());
  EXPECT_THAT(family.fileHistory(), IsEmpty());
  EXPECT_THAT(errors(), IsEmpty());
}

}  // namespace
}  // namespace valdrin::engine
