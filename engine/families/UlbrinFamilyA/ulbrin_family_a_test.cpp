// UlbrinFamilyA's pair check over a home laid out in a temporary folder.
#include "engine/families/UlbrinFamilyA/ulbrin_family_a.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>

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

std::vector<std::string> errors(const vorne::messagetracer::testing::CapturedRecords& records) {
  return records.values("com.orvel.znkv3.error", "com.orvel.message.error");
}

// Builds a job with a fixed label, since the check looks only at the arguments. The caller passes
// the array, so a test can also give an empty one or one with a number in it.
std::string jobWith(Array arguments) {
  return vorne::writeXmlPropertyList(Value(Dictionary{{"Label", Value("x")}, {"ProgramArguments", Value(arguments)}}));
}

// The folder "home" inside the temporary tree stands in for "~", so the helpers must use the same
// "Library" layout as the family's two path constants. Both helpers return the full path of the
// file they wrote, ready to be put into a job or compared with a result.
class UlbrinFamilyATest : public ::testing::Test {
 protected:
  std::string executable(const std::string& suffix) { return tree_.file("home/Library" + suffix, "program"); }
  std::string plist(const std::string& name, const std::string& content) {
    return tree_.file("home/Library/LaunchAgents/" + name, content);
  }
  std::string home() const { return tree_.path("home"); }

  valdrin::testing::TemporaryTree tree_;
  vorne::messagetracer::testing::CapturedRecords records_;
};

TEST_F(UlbrinFamilyATest, ListsFollowTheTable) {
  // The constructor without a home keeps "~" in the lists as plain text. Entries 0 and 6 are the
  // two ends of the table, so a shifted or reordered pair shows up here.
  const UlbrinFamilyA family(false);
  EXPECT_EQ(family.familyName(), "UVQ.Ulbrin.A");
  ASSERT_EQ(family.fileList().size(), 7U);
  ASSERT_EQ(family.agentList().size(), 7U);
  EXPECT_EQ(family.fileList()[0].filePath(), "~/Library/Trellmart/gridvaned");
  EXPECT_EQ(family.agentList()[0].filePath(), "~/Library/LaunchAgents/gridvaned.plist");
  EXPECT_EQ(family.fileList()[6].filePath(), "~/Library/Firefox/Profiles/profiled");
  EXPECT_EQ(family.agentList()[6].filePath(), "~/Library/LaunchAgents/profiled.plist");
  EXPECT_EQ(family.fileList()[0].permissionString(), "undefined");
  EXPECT_FALSE(family.fileList()[0].isRootFile());
}

// Walks one program through the ways its plist can look. The cases follow the order of the checks:
// a missing plist is silent, a plist that cannot be read as a job logs a reading error, and only
// then do the argument count and the path matter. The case with a number has two arguments, yet it
// reports missing arguments, because reading fails before the count is taken.
TEST_F(UlbrinFamilyATest, OnePlistPerCase) {
  struct Case {
    const char* name;
    // The plist's content for the program's expanded path; nothing: no plist.
    std::function<std::optional<std::string>(const std::string&)> plist;
    std::optional<std::string> error;  // the text after the family name
    bool removed;
  };
  const std::vector<Case> cases{
      {"no plist", [](auto&) { return std::nullopt; }, std::nullopt, false},
      {"the program's own path", [](auto& p) { return jobWith({Value(p)}); }, std::nullopt, true},
      {"two arguments", [](auto& p) { return jobWith({Value(p), Value("-x")}); }, ": Argument list is too long",
       false},
      {"no argument", [](auto&) { return jobWith({}); }, ": Argument list is too long", false},
      {"another path", [](auto& p) { return jobWith({Value(p + "x")}); }, ": Unable to get program path.", false},
      {"a number", [](auto& p) { return jobWith({Value(p), Value(std::int64_t{5})}); }, ": No plist ProgramArgs",
       false},
      {"no arguments key",
       [](auto&) { return vorne::writeXmlPropertyList(Value(Dictionary{{"Label", Value("x")}})); },
       ": No plist ProgramArgs", false},
      {"not a list", [](auto&) { return std::string("garbage"); }, ": Bad plist format", false},
      {"a list at the top", [](auto& p) { return vorne::writeXmlPropertyList(Value(Array{Value(p)})); },
       ": Bad plist format", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new tree and new records for each case keep the plist and the errors of one case out of
    // the next.
    valdrin::testing::TemporaryTree tree;
    vorne::messagetracer::testing::CapturedRecords records;
    const std::string home = tree.path("home");
    const std::string exe = tree.file("home/Library/Skype/SkypeHelper", "program");
    // The content is built from the path of the file just written, so the program must be laid
    // before its plist.
    if (const auto content = c.plist(exe)) tree.file("home/Library/LaunchAgents/SkypeHelper.plist", *content);
    UlbrinFamilyA family(false, home);
    const auto result = family.primaryCheck();
    if (c.removed) {
      ASSERT_EQ(result.size(), 2U);
      auto* agents = dynamic_cast<AgentRemoval*>(result[0].get());
      ASSERT_NE(agents, nullptr);
      EXPECT_THAT(agents->filePathList(), ElementsAre(home + "/Library/LaunchAgents/SkypeHelper.plist"));
      auto* files = dynamic_cast<FileRemoval*>(result[1].get());
      ASSERT_NE(files, nullptr);
      // The cast above would also accept a class derived from FileRemoval; this line rules out
      // that the second entry is another agent removal.
      EXPECT_EQ(dynamic_cast<AgentRemoval*>(files), nullptr);
      EXPECT_THAT(files->filePathList(), ElementsAre(exe));
    } else {
      EXPECT_THAT(result, IsEmpty());
    }
    if (c.error)
      EXPECT_THAT(errors(records), ElementsAre("UVQ.Ulbrin.A" + *c.error));
    else
      EXPECT_THAT(errors(records), IsEmpty());
  }
}

TEST_F(UlbrinFamilyATest, TildeFormArgumentIsNotTheExpandedPath) {
  // The real home is never touched: the family checks "~/..." texts against
  // the expanded path, so a "~" argument can never equal a path below our tree.
  executable("/Dropbox/DropboxCache");
  plist("DropboxCache.plist", jobWith({Value("~/Library/Dropbox/DropboxCache")}));
  // The argument is compared as it is written, without expansion, so a job in this form is logged
  // and not removed.
  UlbrinFamilyA family(false, home());
  EXPECT_THAT(family.primaryCheck(), IsEmpty());
  EXPECT_THAT(errors(records_), ElementsAre("UVQ.Ulbrin.A: Unable to get program path."));
}

// Two confirmed pairs give four entries: agents, files, agents, files. Comparing the shared
// pointers shows that entries 0 and 2 are one object, as are 1 and 3, and that the object pushed
// for the first pair holds the second pair's paths as well, in table order.
TEST_F(UlbrinFamilyATest, TwoPairsNameTheSameTwoObjectsTwice) {
  const auto first = executable("/Trellmart/gridvaned");
  const auto second = executable("/Google/Chrome/nacld");
  const auto firstPlist = plist("gridvaned.plist", jobWith({Value(first)}));
  const auto secondPlist = plist("nacld.plist", jobWith({Value(second)}));
  UlbrinFamilyA family(false, home());
  const auto result = family.primaryCheck();
  ASSERT_EQ(result.size(), 4U);
  EXPECT_EQ(result[0], result[2]);
  EXPECT_EQ(result[1], result[3]);
  EXPECT_THAT(dynamic_cast<AgentRemoval&>(*result[0]).filePathList(), ElementsAre(firstPlist, secondPlist));
  EXPECT_THAT(dynamic_cast<FileRemoval&>(*result[1]).filePathList(), ElementsAre(first, second));
  EXPECT_THAT(family.secondaryCheck(), IsEmpty());
}

// The same valid pair is checked twice, so the empty root result comes from the root flag and not
// from the files. In the user run the unreadable plist would log an error if it were opened, which
// the empty error list rules out.
TEST_F(UlbrinFamilyATest, RootRunAndMissingProgramGiveNothing) {
  const auto program = executable("/Trellmart/gridvaned");
  plist("gridvaned.plist", jobWith({Value(program)}));
  UlbrinFamilyA root(true, home());
  EXPECT_THAT(root.primaryCheck(), IsEmpty());
  // A plist whose program is missing is not even read.
  plist("nacld.plist", "garbage");
  UlbrinFamilyA user(false, home());
  EXPECT_EQ(user.primaryCheck().size(), 2U);
  EXPECT_THAT(errors(records_), IsEmpty());
}

}  // namespace
}  // namespace valdrin::engine
