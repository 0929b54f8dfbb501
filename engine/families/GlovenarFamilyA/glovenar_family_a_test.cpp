// Glovenar A over jobs and programs in a temporary folder.

#include "engine/families/GlovenarFamilyA/glovenar_family_a.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/families/HaskeretFamilyA/testing/job_family_testing.h"
#include "framework/files/path/testing/temporary_tree.h"

namespace valdrin::engine {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using namespace valdrin::engine::testing;

// Carries all three markers inside other text, so a match cannot depend on where in the program
// they stand.
const std::string kPostBack = "GET /pb.php?id=1 Cache-control: no-cache\r\nConnection: close\r\n\r\n sendPostback";

TEST(GlovenarData, TheHeaderBlockIsFortySixBytes) {
  // The first header has 23 characters and the second 17; with their line ends and the empty
  // line's, that is 23 + 2 + 17 + 2 + 2 = 46. A lost carriage return would show here.
  EXPECT_EQ(kGlovenarHeaderBlock.size(), 46u);
  EXPECT_TRUE(kGlovenarHeaderBlock.ends_with("\r\n\r\n"));
  EXPECT_EQ(kGlovenarProgramSizeLimit, 600000u);
}

class GlovenarA : public ::testing::Test {
 protected:
  // Creates the folder on each call, because a test may have removed it, and returns the path that
  // the expected removal names.
  std::string job(const std::string& name, const vorne::Dictionary& content) {
    std::filesystem::create_directories(jobs_);
    writeJob(jobs_ + "/" + name, content);
    return jobs_ + "/" + name;
  }
  valdrin::testing::TemporaryTree tree_;
  // Members are initialised in the order declared: the tree must come before this path, and the
  // path before the family that reads from it.
  std::string jobs_ = tree_.path("jobs");
  FamilyOverFolder<GlovenarFamilyA> family_{true, jobs_};
};

TEST_F(GlovenarA, OneJobPerCallWhoseProgramCarriesTheMarkers) {
  const std::string first = tree_.file("Library/Application Support/x/a", kPostBack);
  const std::string second = tree_.file("Users/u/Library/Application Support/y/b", kPostBack);
  const std::string plist1 = job("1.plist", {{"Program", first}, {"RunAtLoad", true}});
  const std::string plist2 = job("2.plist", {{"Program", second}, {"RunAtLoad", true}});
  // Both jobs match, yet the call returns the first alone. Deleting its file below plays the part
  // of the removal, after which the same family object finds the second.
  EXPECT_THAT(summary(family_.secondaryCheck()), ElementsAre("agents " + plist1, "files " + first));
  std::filesystem::remove(plist1);
  EXPECT_THAT(summary(family_.secondaryCheck()), ElementsAre("agents " + plist2, "files " + second));
}

TEST_F(GlovenarA, LeavesWhatIsNotTheFamilys) {
  const struct {
    const char* name;
    std::string where, content;
    vorne::Dictionary extra;
  } cases[] = {
      {"two program arguments",
       "Library/Application Support/x/a",
       kPostBack,
       {{"ProgramArguments", vorne::Array{"PROGRAM", "-x"}}}},
      {"the folder text in another case", "library/application support/x/a", kPostBack, {}},
      {"a program of 600000 bytes",
       "Library/Application Support/x/a",
       kPostBack + std::string(600000 - kPostBack.size(), ' '),
       {}},
      {"two of the three markers", "Library/Application Support/x/a", "/pb.php? sendPostback", {}},
      {"no RunAtLoad", "Library/Application Support/x/a", kPostBack, {{"KeepAlive", true}}},
  };
  for (const auto& c : cases) {
    // Leaves a single job per case, so an earlier one cannot match in its place.
    std::filesystem::remove_all(jobs_);
    const std::string program = tree_.file(c.where, c.content);
    vorne::Dictionary content{{"Program", program}, {"RunAtLoad", true}};
    for (const auto& [key, value] : c.extra) {
      // The table cannot know the program's temporary path, so its argument text is ignored and
      // the real path put in here, followed by a second argument. Any other extra key replaces
      // RunAtLoad.
      if (key == "ProgramArguments") {
        content[key] = vorne::Array{program, "-x"};
      } else {
        content.erase("RunAtLoad");
        content[key] = value;
      }
    }
    job("1.plist", content);
    EXPECT_THAT(family_.secondaryCheck(), IsEmpty()) << c.name;
  }
  // One byte less than the limit is examined.
  const std::string program =
      tree_.file("Library/Application Support/x/a", kPostBack + std::string(599999 - kPostBack.size(), ' '));
  // The same kind of job and program as in the size case above, but 599999 bytes long, so the one
  // byte makes the difference.
  const std::string plist = job("1.plist", {{"Program", program}, {"RunAtLoad", true}});
  EXPECT_THAT(summary(family_.secondaryCheck()), ElementsAre("agents " + plist, "files " + program));
}

}  // namespace
}  // namespace valdrin::engine
