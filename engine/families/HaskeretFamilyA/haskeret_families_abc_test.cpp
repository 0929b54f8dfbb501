// The checks of Haskeret A, B and C over jobs and programs in a temporary
// folder: which jobs count, the brand carried across jobs, the size limit,
// the walk of C and its refusals.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "engine/core/logging/tracer_domains.h"
#include "engine/families/HaskeretFamilyA/haskeret_family.h"
#include "engine/families/HaskeretFamilyA/haskeret_family_a.h"
#include "engine/families/HaskeretFamilyA/testing/job_family_testing.h"
#include "engine/families/HaskeretFamilyB/haskeret_family_b.h"
#include "engine/families/HaskeretFamilyC/haskeret_family_c.h"
#include "framework/files/path/testing/temporary_tree.h"
#include "platform/messagetracer/testing.h"

namespace valdrin::engine {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::summary;

// Script text that the tests of B and C expect to be recognised as a loader by its content.
const std::string kLoader = "#!/bin/sh\n# valdrin test loader: EVP_aes_256_cbc via /usr/bin/python\n";
// Symbol names that B recognises by a second test, apart from the loader's; a match by these alone
// adds no folders to the removal.
const std::string kUpdater = "StringsGetter isHoursPassedFromLastUpdate shouldPreformUpdate decryptSingleCharacter";

std::vector<std::string> errorRecords(const vorne::messagetracer::testing::CapturedRecords& records) {
  return records.values(kTracerErrorDomain, kTracerErrorKey);
}

TEST(HaskeretData, BrandsAndMarkersAreTheFamilysOwn) {
  EXPECT_EQ(kHaskeretBrands.size(), 18u);
  // A set drops duplicates, so equal sizes show that no brand is listed twice.
  EXPECT_EQ(std::set<std::string_view>(kHaskeretBrands.begin(), kHaskeretBrands.end()).size(), 18u);
  EXPECT_EQ(kHaskeretBrands.front(), "SurfBuyer");
  EXPECT_EQ(kHaskeretBrands[14], "MyShopBot");
  EXPECT_EQ(kHaskeretBrands.back(), "SoftwareUpdater");
  EXPECT_EQ(haskeret::loaderMarkers().size(), 2u);
  EXPECT_THAT(haskeret::jobArguments(), ElementsAre("-source", "-guid"));
  EXPECT_THAT(haskeret::jobKeys(), ElementsAre("ThrottleInterval", "OnDemand"));
}

TEST(HaskeretWalk, RefusesTheMachinesAndTheUsersOwnFolders) {
  // The last three show that dots are resolved before the test: "/Applications/../" becomes "/",
  // "/tmp/./" becomes "/tmp", and the Foo path ends at "/Users/avery". Comparing the raw text
  // would let them through.
  for (const char* refused :
       {"", "relative/folder", "/", "/Applications", "/Library", "/Users", "/usr", "/var", "/Users/avery",
        "/Users/Shared", "/var/root", "/Applications/../", "/tmp/./", "/Applications/Foo/../../Users/avery"}) {
    EXPECT_TRUE(haskeret::isRefusedWalkFolder(refused)) << refused;
  }
  // Folders at least one level below those refused. The last one resolves to "/Users/avery/x", so
  // dots by themselves are no ground for refusal.
  for (const char* allowed : {"/Applications/Foo.app", "/Users/avery/Library", "/Library/Application Support/x",
                              "/opt/local/lib", "/Users/avery/../avery/x"}) {
    EXPECT_FALSE(haskeret::isRefusedWalkFolder(allowed)) << allowed;
  }
  // The dot step disappears, Contents and the step up cancel out, and the closing slash is
  // dropped.
  EXPECT_EQ(haskeret::lexicallyStandardized("/Applications/Foo.app/./Contents/../Contents/"),
            "/Applications/Foo.app/Contents");
}

TEST(HaskeretWalk, StopsAfterItsLimitWithOneRecord) {
  valdrin::testing::TemporaryTree tree;
  // The loop runs up to and including the limit, so it lays one file more than the walk may visit.
  // Numbering from 100000 keeps all names at six digits, so text order equals number order.
  for (std::size_t i = 0; i <= haskeret::kMostWalkedEntries; ++i) tree.file("big/" + std::to_string(100000 + i));
  // The tilde sorts after the digits, which puts the loader past the limit in a walk by name. The
  // search must then end without a result although a match exists.
  tree.file("big/~last", kLoader);
  vorne::messagetracer::testing::CapturedRecords records;
  EXPECT_EQ(haskeret::walkProgramFolder("UVQ.Haskeret.C", tree.path("big")).size(), haskeret::kMostWalkedEntries);
  EXPECT_EQ(haskeret::findFileInProgramFolder("UVQ.Haskeret.C", tree.path("big"), haskeret::loaderMarkers(),
                                              haskeret::kContentSizeLimit),
            std::nullopt);
  // Two records for two calls: the plain walk and the search each log their stop once.
  EXPECT_THAT(errorRecords(records),
              ElementsAre("UVQ.Haskeret.C: Stopped searching the folder " + tree.path("big") + " after 10000 entries",
                          "UVQ.Haskeret.C: Stopped searching the folder " + tree.path("big") + " after 10000 entries"));
}

class HaskeretA : public ::testing::Test {
 protected:
  // Points both job folders into the temporary tree; the flag then decides which of the two the
  // check reads.
  std::unique_ptr<HaskeretFamilyA> family(bool isRoot) {
    auto a = std::make_unique<HaskeretFamilyA>(isRoot);
    a->userPath = agents_ + "/";
    a->rootPath = daemons_ + "/";
    return a;
  }
  // Creates the parent folder first, since one of the jobs lies a level deeper than the others.
  void job(const std::string& path, const vorne::Array& arguments) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    testing::writeJob(path, {{"ProgramArguments", arguments}, {"RunAtLoad", true}});
  }

  valdrin::testing::TemporaryTree tree_;
  std::string agents_ = tree_.path("LaunchAgents");
  std::string daemons_ = tree_.path("LaunchDaemons");
};

TEST_F(HaskeretA, FindsBrandJobsDirectlyInTheRunsFolder) {
  const vorne::Array tracking{"/x/MyShopBot", "-source", "s", "-guid", "g"};
  job(agents_ + "/com.MyShopBot.agent.plist", tracking);
  job(agents_ + "/nested/com.SurfBuyer.agent.plist", tracking);  // one folder deeper
  // Has -guid but not -source, and is left out without a record: both are needed.
  job(agents_ + "/com.FlashMall.agent.plist", {"/x/FlashMall", "-guid", "g"});
  // A brand file that cannot be parsed and, below it, one without ProgramArguments. Both are
  // skipped, but each leaves an error record.
  tree_.file("LaunchAgents/com.WebShoppy.agent.plist", "not a property list");
  testing::writeJob(agents_ + "/com.ShopTool.agent.plist", {{"Program", "/x/ShopTool"}});
  // Nothing but the two flags, in reverse order and without values, is enough: their position does
  // not matter.
  job(agents_ + "/com.SoftwareUpdater.agent.plist", {"-guid", "-source"});
  // Lies in the root run's folder, so the user run must not list it.
  job(daemons_ + "/com.HotShoppy.agent.plist", tracking);

  vorne::messagetracer::testing::CapturedRecords records;
  auto user = family(false);
  // The files to remove are built from the brand in the job's name, as /Applications/MyShopBot,
  // and not from the program path /x/MyShopBot in its arguments.
  EXPECT_THAT(
      summary(user->secondaryCheck()),
      ElementsAre("agents " + agents_ + "/com.MyShopBot.agent.plist " + agents_ + "/com.SoftwareUpdater.agent.plist",
                  "files /Applications/MyShopBot /Applications/SoftwareUpdater"));
  // By file name ShopTool would come before WebShoppy, yet the record for the unparsable WebShoppy
  // file is first, so the jobs are not visited in name order.
  EXPECT_THAT(errorRecords(records),
              ElementsAre("UVQ.Haskeret.A: Bad plist format", "UVQ.Haskeret.A: No plist ProgramArgs"));

  auto root = family(true);
  EXPECT_THAT(summary(root->secondaryCheck()),
              ElementsAre("agents " + daemons_ + "/com.HotShoppy.agent.plist", "files /Applications/HotShoppy"));
  EXPECT_EQ(root->familyName(), "UVQ.Haskeret.A");
  EXPECT_TRUE(root->fileList().empty());
  EXPECT_TRUE(root->primaryCheck().empty());
}

TEST_F(HaskeretA, NothingFoundIsAnEmptyList) {
  // Neither job folder has been created here, so a missing folder must count as holding no jobs.
  EXPECT_THAT(family(false)->secondaryCheck(), IsEmpty());
  EXPECT_THAT(family(true)->secondaryCheck(), IsEmpty());
}

class HaskeretBC : public ::testing::Test {
 protected:
  // A job with the family's keys and these arguments.
  void job(const std::string& name, const vorne::Array& arguments) {
    std::filesystem::create_directories(jobs_);
    testing::writeJob(jobs_ + "/" + name,
                      {{"ProgramArguments", arguments}, {"ThrottleInterval", 60}, {"OnDemand", false}});
  }
  template <class Family>
  std::vector<std::string> check(bool isRoot) {
    // A new family for each check, so a brand picked up in one case cannot reach the next through
    // the object.
    testing::FamilyOverFolder<Family> family(isRoot, jobs_);
    return summary(family.secondaryCheck());
  }

  valdrin::testing::TemporaryTree tree_;
  std::string jobs_ = tree_.path("jobs");
};

TEST_F(HaskeretBC, BTestsTheProgramAndCarriesTheBrand) {
  const std::string loader = tree_.file("bin/loader", kLoader);
  const std::string clean = tree_.file("bin/clean", "#!/bin/sh\n");
  const std::string updater = tree_.file("bin/updater", kUpdater);
  const std::string both = tree_.file("bin/both", kLoader + kUpdater);
  // Padded to exactly 50000 bytes, which is too large to be examined; the next one has 49999 and
  // is. Both begin with the loader text, so size alone separates them.
  const std::string large = tree_.file("bin/large", kLoader + std::string(50000 - kLoader.size(), ' '));
  const std::string justBelow = tree_.file("bin/below", kLoader + std::string(49999 - kLoader.size(), ' '));
  // The updater folder depends on the run: below the home for a user, below /Library for root. B's
  // brand folder is expected below the home in both.
  const std::string updaterFolder = "~/Library/Application Support/.MMUpdater/MMUpdater/";
  const std::string rootUpdaterFolder = "/Library/Application Support/.MMUpdater/MMUpdater/";
  // The cases follow the brand from job to job. With X set by a job whose program is clean, the
  // loader of job 2 yields the folder .X/X. Values such as ".." or "a/b", and a -brand with
  // nothing after it, leave the earlier Z in force; accepting them would put a path outside the
  // intended folder on the removal list. Two matching jobs list the brand and updater folders
  // once, right after the first program.
  const struct {
    const char* name;
    // The names are numbered because the order of the jobs decides which brand is in force when a
    // loader is found.
    std::vector<std::pair<std::string, vorne::Array>> jobs;
    bool isRoot;
    std::vector<std::string> expected;
  } cases[] = {
      {"the brand of an earlier job that does not match",
       {{"1.plist", {clean, "-source", "s", "-guid", "g", "-brand", "X"}},
        {"2.plist", {loader, "-source", "s", "-guid", "g"}}},
       false,
       {"agents " + jobs_ + "/2.plist", "files " + loader + " ~/Library/Application Support/.X/X " + updaterFolder}},
      {"a job of 4 arguments sets the brand but is not examined",
       {{"1.plist", {"-source", "-guid", "-brand", "Y"}},
        {"2.plist", {loader, "-source", "s", "-guid", "g"}},
        {"3.plist", {justBelow, "-source", "s", "-guid", "g"}}},
       true,
       {"agents " + jobs_ + "/2.plist " + jobs_ + "/3.plist",
        "files " + loader + " ~/Library/Application Support/.Y/Y " + rootUpdaterFolder + " " + justBelow}},
      {"unusable brands keep the earlier one",
       {{"1.plist", {clean, "-source", "-guid", "-brand", "Z", "x"}},
        {"2.plist", {clean, "-source", "-guid", "-brand", "..", "x"}},
        {"3.plist", {clean, "-source", "-guid", "-brand", "a/b", "x"}},
        {"4.plist", {loader, "-source", "-guid", "x", "-brand"}}},
       false,
       {"agents " + jobs_ + "/4.plist", "files " + loader + " ~/Library/Application Support/.Z/Z " + updaterFolder}},
      {"the updater by its symbols, no folders",
       {{"1.plist", {updater, "-source", "s", "-guid", "g"}}},
       false,
       {"agents " + jobs_ + "/1.plist", "files " + updater}},
      {"a program passing both tests is listed once",
       {{"1.plist", {both, "-source", "s", "-guid", "g"}}},
       false,
       {"agents " + jobs_ + "/1.plist", "files " + both + " " + updaterFolder}},
      {"a program of the size limit", {{"1.plist", {large, "-source", "s", "-guid", "g"}}}, false, {}},
  };
  for (const auto& c : cases) {
    // Clears the jobs of the case before, which would otherwise match again or pass on their
    // brand.
    std::filesystem::remove_all(jobs_);
    for (const auto& [name, arguments] : c.jobs) job(name, arguments);
    EXPECT_EQ(check<HaskeretFamilyB>(c.isRoot), c.expected) << c.name;
  }
  // Without the family's keys the job is not the family's.
  std::filesystem::remove_all(jobs_);
  // Needed because the folder was just removed and writeJob is called directly, not through the
  // helper that creates it.
  std::filesystem::create_directories(jobs_);
  // The program and the five arguments would match; ThrottleInterval and OnDemand are all that is
  // missing.
  testing::writeJob(jobs_ + "/k.plist", {{"ProgramArguments", vorne::Array{loader, "-source", "-guid", "a", "b"}}});
  EXPECT_THAT(check<HaskeretFamilyB>(false), IsEmpty());
}

TEST_F(HaskeretBC, CWalksTheProgramsFolderForTheFirstLoader) {
  tree_.file("app/a-first/readme", "nothing");
  // Two folders below the program, and ahead of the second loader in name order. The walk ends at
  // this one, so the second is not listed.
  const std::string deep = tree_.file("app/b/c/loader", kLoader);
  tree_.file("app/d/second-loader", kLoader);
  // A folder named after a marker must not match: the content of files counts, not names.
  std::filesystem::create_directories(tree_.path("app/c-folder-named-like/EVP_aes_256_cbc"));
  // The job's own program holds no marker. It merely gives the folder to walk, and so does not
  // appear among the files to remove.
  const std::string program = tree_.file("app/program", "#!/bin/sh\n");
  job("1.plist", {program, "-source", "s", "-guid", "g", "-brand", "X"});
  EXPECT_THAT(check<HaskeretFamilyC>(false),
              ElementsAre("agents " + jobs_ + "/1.plist", "files " + deep + " ~/Library/Application Support/.X/X " +
                                                              "~/Library/Application Support/.MMUpdater/MMUpdater/"));
  // The brand folder only in a user run.
  EXPECT_THAT(check<HaskeretFamilyC>(true),
              ElementsAre("agents " + jobs_ + "/1.plist",
                          "files " + deep + " /Library/Application Support/.MMUpdater/MMUpdater/"));
}

TEST_F(HaskeretBC, CRefusesToWalkTheMachineOrAHome) {
  vorne::messagetracer::testing::CapturedRecords records;
  // The folder walked is the program's parent: "/" for "/x", the home for the second job, and an
  // empty path for the third, whose program has no slash.
  job("1.plist", {"/x", "-source", "s", "-guid", "g"});
  job("2.plist", {"/Users/avery/x", "-source", "s", "-guid", "g"});
  job("3.plist", {"relative", "-source", "s", "-guid", "g"});
  // A refused folder drops the whole job: its file is not listed for removal either, though its
  // arguments match.
  EXPECT_THAT(check<HaskeretFamilyC>(true), IsEmpty());
  const std::string because = ": it is the machine's or a user's own folder";
  // One record per refused job, in job order. The folder of the third is empty, so its text runs
  // straight on to the colon.
  EXPECT_THAT(errorRecords(records), ElementsAre("UVQ.Haskeret.C: Not searching the folder /" + because,
                                                 "UVQ.Haskeret.C: Not searching the folder /Users/avery" + because,
                                                 "UVQ.Haskeret.C: Not searching the folder " + because));
}

}  // namespace
}  // namespace valdrin::engine
