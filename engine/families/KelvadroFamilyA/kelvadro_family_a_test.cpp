// KelvadroFamilyA's walk over agent plists below a temporary home.
#include "engine/families/KelvadroFamilyA/kelvadro_family_a.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/core/logging/tracer_domains.h"
#include "engine/families/job_arguments/testing/described_removals.h"
#include "framework/files/path/testing/temporary_tree.h"
#include "platform/messagetracer/testing.h"
#include "platform/values/plist_io.h"

namespace valdrin::engine {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::describedRemovals;
using vorne::Array;
using vorne::Dictionary;
using vorne::Value;

// Ends with JAVA_PLUGIN_BIN. The folder cases below also try "/usr/bin/java" in its place and
// expect no match.
const std::string kJava = "/Library/Internet Plug-Ins/JavaAppletPlugin.plugin/Contents/Home/bin/java";

// XML text of an agent plist. The arguments keep their order, because hiddenFolderOf tells the
// family's form by position and count.
std::string agent(const std::vector<std::string>& arguments) {
  Array list;
  for (const auto& argument : arguments) list.emplace_back(argument);
  return vorne::writeXmlPropertyList(
      Value(Dictionary{{"Label", Value("valdrintest.kelvadro")}, {"ProgramArguments", Value(list)}}));
}

class KelvadroTest : public ::testing::Test {
 protected:
  // Each call gives a new object with an empty history, bound to the temporary home instead of
  // "~".
  KelvadroFamilyA family(bool isRoot = false) { return KelvadroFamilyA(isRoot, home_.root()); }
  // Answers the path of the laid plist, which the tests compare with the described removals and
  // the file history.
  std::string layAgent(const std::string& name, const std::string& content) {
    return home_.file("Library/LaunchAgents/" + name, content);
  }
  std::vector<std::string> errors() const { return records_.values(kTracerErrorDomain, kTracerErrorKey); }

  // The test framework builds a new fixture for each test, so no agents or captured records carry
  // over from one test to the next.
  valdrin::testing::TemporaryTree home_;
  vorne::messagetracer::testing::CapturedRecords records_;
};

TEST_F(KelvadroTest, FieldsAndName) {
  // Made without a home, so this test looks only at constants and the initial state and runs no
  // check.
  const KelvadroFamilyA real(false);
  EXPECT_EQ(real.familyName(), "UVQ.Kelvadro.A");
  EXPECT_EQ(KelvadroFamilyA::MAX_PLIST_ITERATIONS, 1000);
  EXPECT_STREQ(KelvadroFamilyA::FILE_SEARCH_LOCATION, "~/Library/LaunchAgents");
  EXPECT_STREQ(KelvadroFamilyA::JAVA_PLUGIN_BIN, "JavaAppletPlugin.plugin/Contents/Home/bin/java");
  EXPECT_STREQ(KelvadroFamilyA::ID_FILE, "ID.txt");
  EXPECT_THAT(real.fileHistory(), IsEmpty());
  EXPECT_THAT(real.fileList(), IsEmpty());
}

// Calls hiddenFolderOf directly, without any plist. The folders laid first are chosen so that each
// rejected path fails for one reason only.
TEST_F(KelvadroTest, TheHiddenFolderAJarNames) {
  const std::string home = home_.root();
  home_.file(".kv/ID.txt", "id");
  home_.file(".kv/app.jar", "jar");
  // Has an "ID.txt", so its rejection rests on the missing leading "." alone.
  home_.file("Documents/ID.txt", "id");
  home_.file(".noid/app.jar", "jar");
  // The "a.jar" its case names is never laid: the jar itself need not exist for its folder to
  // match.
  home_.file(".tricky/ID.txt/inside", "a folder named ID.txt counts as an entry");
  // With this file in place, the "/./app.jar" case cannot fail merely for want of an identifier;
  // it has to be refused because "." names the home.
  home_.file("ID.txt", "id in the home itself");
  // The target has both a leading "." and an "ID.txt", so ".linked" can only be refused for being
  // a link.
  home_.folder(".linked-target");
  home_.file(".linked-target/ID.txt", "id");
  home_.link(".linked", home_.path(".linked-target"));
  // No folder means the arguments do not match. Accepted forms have exactly four arguments, and
  // the answer is the first folder below the home: "<home>/.kv/app.jar" gives "<home>/.kv".
  const struct {
    std::vector<std::string> arguments;
    std::optional<std::string> folder;
  } cases[] = {
      {{kJava, "-Xmx64m", "-jar", home + "/.kv/app.jar"}, home + "/.kv"},
      {{kJava, "-Xmx64m", "-jar", home + "/.kv/"}, home + "/.kv"},
      {{kJava, "-Xmx64m", "-jar", home + "/.tricky/a.jar"}, home + "/.tricky"},
      // Not the family's form.
      {{kJava, "-cp", home + "/.kv", home + "/.kv/app.jar"}, std::nullopt},
      {{kJava, "-Xmx64m", "-jar", home + "/.kv/app.jar", "more"}, std::nullopt},
      {{kJava, "-jar", home + "/.kv/app.jar"}, std::nullopt},
      {{"/usr/bin/java", "-Xmx64m", "-jar", home + "/.kv/app.jar"}, std::nullopt},
      {{kJava, "-Xmx64m", "-jar", "/tmp/.kv/app.jar"}, std::nullopt},
      // A folder whose name does not begin with ".", or without its identifier.
      {{kJava, "-Xmx64m", "-jar", home + "/Documents/app.jar"}, std::nullopt},
      {{kJava, "-Xmx64m", "-jar", home + "/.noid/app.jar"}, std::nullopt},
      {{kJava, "-Xmx64m", "-jar", home + "/.missing/app.jar"}, std::nullopt},
      // Never the home itself, the folder of the homes, or a link.
      {{kJava, "-Xmx64m", "-jar", home + "/./app.jar"}, std::nullopt},
      {{kJava, "-Xmx64m", "-jar", home + "/../app.jar"}, std::nullopt},
      {{kJava, "-Xmx64m", "-jar", home + "//.kv/app.jar"}, std::nullopt},
      {{kJava, "-Xmx64m", "-jar", home + "/.linked/app.jar"}, std::nullopt},
      // Another home that begins with this one's path.
      {{kJava, "-Xmx64m", "-jar", home + "x/.kv/app.jar"}, std::nullopt},
  };
  const auto subject = family();
  for (const auto& c : cases) {
    // The last argument is printed on failure, since it is the jar path in most cases and tells
    // them apart.
    EXPECT_EQ(subject.hiddenFolderOf(c.arguments), c.folder) << c.arguments[c.arguments.size() - 1];
  }
}

// Two matching agents, "a" and "e", stand around three that give no finding, so the walk has to go
// on past a refused or unreadable plist.
TEST_F(KelvadroTest, RemovesEachMatchingAgentWithItsHiddenFolder) {
  home_.file(".kv/ID.txt", "id");
  home_.file(".kw/ID.txt", "id");
  const auto first = layAgent("a.plist", agent({kJava, "-Xmx64m", "-jar", home_.path(".kv/app.jar")}));
  layAgent("b.plist", agent({kJava, "-Xmx64m", "-jar", home_.path("./app.jar")}));
  layAgent("c.plist", "not a property list");
  // The argument is the number 4, not a text. It must neither match nor log an error.
  layAgent("d.plist", vorne::writeXmlPropertyList(
                          Value(Dictionary{{"ProgramArguments", Value(Array{Value(std::int64_t{4})})}})));
  const auto second = layAgent("e.plist", agent({kJava, "-Xmx64m", "-jar", home_.path(".kw/app.jar")}));
  // Same arguments as "a.plist", but the name does not end in ".plist", so it is neither reported
  // nor remembered.
  layAgent("f.txt", agent({kJava, "-Xmx64m", "-jar", home_.path(".kv/app.jar")}));
  auto subject = family();
  const auto result = subject.secondaryCheck();
  const std::string both = "files " + home_.path(".kv") + " " + home_.path(".kw");
  const std::string agents = "agents " + first + " " + second;
  // Two matches give the pair of removals twice, and both pairs list both matches: one pair of
  // objects is shared by the whole call and grows with each match. The next line checks that
  // identity.
  EXPECT_THAT(describedRemovals(result), ElementsAre(both, agents, both, agents));
  EXPECT_EQ(result[0], result[2]);
  // "a" to "e", whether they matched or not; "f.txt" is not among them.
  EXPECT_EQ(subject.fileHistory().size(), 5u);
  // The next call examines only plists added since.
  EXPECT_THAT(subject.secondaryCheck(), IsEmpty());
  // Names ".kv" again. The answer holds this agent alone, so a new call starts with fresh removals
  // and does not repeat the earlier finds.
  const auto added = layAgent("g.plist", agent({kJava, "-Xmx64m", "-jar", home_.path(".kv/app.jar")}));
  EXPECT_THAT(describedRemovals(subject.secondaryCheck()),
              ElementsAre("files " + home_.path(".kv"), "agents " + added));
  EXPECT_THAT(errors(), IsEmpty());
}

// A plist of 1 MiB or more is not loaded, but is remembered like any other.
TEST_F(KelvadroTest, LargePlistsCountAsUnreadable) {
  home_.file(".kv/ID.txt", "id");
  std::string large = agent({kJava, "-Xmx64m", "-jar", home_.path(".kv/app.jar")});
  // Spaces before the first element leave the XML well formed, so size is the only reason this
  // otherwise matching agent gives no finding.
  large.insert(large.find("<dict>"), std::string(KelvadroFamilyA::kMaxAgentPlistSize, ' '));
  const auto plist = layAgent("large.plist", large);
  auto subject = family();
  EXPECT_THAT(subject.secondaryCheck(), IsEmpty());
  EXPECT_THAT(subject.fileHistory(), ElementsAre(plist));
}

TEST_F(KelvadroTest, WalksEveryPlistAndRecordsTheLimitOnce) {
  // The names run from "10000" to "11999", all five digits long, so text order is also number
  // order, and they sort before "zz". The matching agent is therefore the 2001st, well past
  // MAX_PLIST_ITERATIONS.
  for (int i = 0; i < 2000; ++i) layAgent(std::to_string(10000 + i) + ".plist", agent({"/bin/true"}));
  home_.file(".kv/ID.txt", "id");
  const auto last = layAgent("zz.plist", agent({kJava, "-Xmx64m", "-jar", home_.path(".kv/app.jar")}));
  auto subject = family();
  // Reaching the limit does not end this family's walk: the last agent is still found, and the
  // limit shows only in the error record.
  EXPECT_THAT(describedRemovals(subject.secondaryCheck()), ElementsAre("files " + home_.path(".kv"), "agents " + last));
  EXPECT_THAT(errors(), ElementsAre("Max iterations for plist"));
  EXPECT_EQ(subject.fileHistory().size(), 2001u);
  // Every plist is in the history by now, so this call examines none and adds no second error
  // record.
  EXPECT_THAT(subject.secondaryCheck(), IsEmpty());
  EXPECT_THAT(errors(), ElementsAre("Max iterations for plist"));
}

TEST_F(KelvadroTest, NothingInTheRootRunOrWithoutTheAgentFolder) {
  // Nothing has been laid yet, so the agent folder does not exist; the check has to answer an
  // empty list.
  auto withoutFolder = family();
  EXPECT_THAT(withoutFolder.secondaryCheck(), IsEmpty());
  home_.file(".kv/ID.txt", "id");
  layAgent("a.plist", agent({kJava, "-Xmx64m", "-jar", home_.path(".kv/app.jar")}));
  // The agent just laid would match in the user's run. The empty history shows that the root run
  // does not even examine it.
  auto root = family(true);
  EXPECT_THAT(root.secondaryCheck(), IsEmpty());
  EXPECT_THAT(root.fileHistory(), IsEmpty());
}

}  // namespace
}  // namespace valdrin::engine
