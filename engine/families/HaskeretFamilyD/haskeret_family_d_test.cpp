// Haskeret D over jobs, scripts and Base64 payloads in a temporary folder:
// what makes a job count, how the payload is read, and which folder goes.

#include "engine/families/HaskeretFamilyD/haskeret_family_d.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "engine/core/logging/tracer_domains.h"
#include "engine/families/HaskeretFamilyA/testing/job_family_testing.h"
#include "framework/files/path/testing/temporary_tree.h"
#include "platform/messagetracer/testing.h"

namespace valdrin::engine {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using namespace valdrin::engine::testing;

// Carries the script marker and stays far below the 500-byte limit. The tests only have it read,
// never run.
const std::string kScript = "#!/bin/sh\n/bin/chmod +x \"$(dirname \"$0\")/p\"\n";

// Twelve Base64 characters stand for nine bytes, just the length of header32(), so the marker
// depends on the header alone and not on the bytes after it.
TEST(HaskeretDData, ThePayloadMarkerIsTheBase64OfTheHeader) {
  EXPECT_EQ(base64(header32()).substr(0, 12), haskeret_d::kPayloadMarker);
  EXPECT_NE(base64(header64()).substr(0, 12), haskeret_d::kPayloadMarker);
  EXPECT_EQ(haskeret_d::kScriptMarker, "/bin/chmod +x");
}

TEST(HaskeretDData, ApplicationBundlesByTheirPath) {
  for (const char* inside : {"/Applications/Foo.app", "/Applications/Foo.app/Contents/Resources",
                             "/Applications/Utilities/Foo.app/Contents", "/Users/x/Applications/y.app/z"}) {
    EXPECT_TRUE(haskeret_d::liesInApplicationBundle(inside)) << inside;
  }
  // Near misses: no bundle at all, a bundle above "Applications" instead of below it, and a name
  // that is nothing but the ending ".app".
  for (const char* outside : {"/Applications", "/Applications/Utilities", "/Foo.app/Applications/x",
                              "/Applications/.app", "/Users/x/Applications/y"}) {
    EXPECT_FALSE(haskeret_d::liesInApplicationBundle(outside)) << outside;
  }
}

// Each test lays scripts and payloads in the tree, writes jobs that point to them with job(), and
// then calls check(), which runs the family as root over the jobs folder and returns the summary
// lines.
class HaskeretD : public ::testing::Test {
 protected:
  // A job of the family with the script as its program, its arguments
  // numbering `count`.
  void job(const std::string& name, const std::string& script, std::size_t count = 5) {
    vorne::Array arguments{script, "-source", "s", "-guid", "g"};
    while (arguments.size() < count) arguments.push_back("x");
    // Cuts the list when `count` is below five: with 4 the "g" after "-guid" is dropped, which
    // leaves one argument too few for the family.
    arguments.resize(count);
    std::filesystem::create_directories(jobs_);
    writeJob(jobs_ + "/" + name, {{"ProgramArguments", arguments}, {"ThrottleInterval", 60}, {"OnDemand", false}});
  }
  std::vector<std::string> check() {
    // A new family for each check, so nothing is carried over from an earlier one.
    FamilyOverFolder<HaskeretFamilyD> family(true, jobs_);
    return summary(family.secondaryCheck());
  }

  // Must stay declared before jobs_, whose initializer asks it for a path; members are initialized
  // in the order of declaration.
  valdrin::testing::TemporaryTree tree_;
  std::string jobs_ = tree_.path("jobs");
  // Broken into lines, so decoding has to pass over the line ends. The marker fills the first 12
  // of 76 characters and is not split by a break.
  const std::string payload_ = wrapped(base64(loaderBlock(header32())));
};

// Two jobs end up in one pair of removals. The second payload lies in a folder below its script
// and starts with bytes outside the Base64 alphabet: the search must go down into "Data", the
// decoder must skip those bytes, and the folder removed is "Data", not the script's.
TEST_F(HaskeretD, RemovesTheJobAndThePayloadsFolderInABundle) {
  const std::string resources = tree_.path("Applications/Foo.app/Contents/Resources");
  const std::string script = tree_.file("Applications/Foo.app/Contents/Resources/s", kScript);
  tree_.file("Applications/Foo.app/Contents/Resources/p", payload_);
  const std::string second = tree_.file("Applications/Bar.app/Contents/s", kScript);
  tree_.file("Applications/Bar.app/Contents/Data/p", "\t\x01*%! " + payload_);
  job("1.plist", script);
  job("2.plist", second);
  EXPECT_THAT(check(), ElementsAre("agents " + jobs_ + "/1.plist " + jobs_ + "/2.plist",
                                   "files " + resources + " " + tree_.path("Applications/Bar.app/Contents/Data")));
}

TEST_F(HaskeretD, LeavesWhatIsNotTheFamilys) {
  const std::string app = "Applications/Foo.app/Contents/";
  // Most cases spoil one condition of an otherwise complete infection. The scripts of 500 and 499
  // bytes show that the limit itself is already too large; the newlines that fill the payload to
  // 40000 bytes do not disturb decoding, so only its size rules it out.
  const struct {
    const char* name;
    std::string script, payload;
    std::size_t count = 5;
    const char* where = "Applications/Foo.app/Contents/";
  } cases[] = {
      {"four arguments", kScript, payload_, 4},
      {"a script of 500 bytes", kScript + std::string(500 - kScript.size(), '#'), payload_},
      {"a script of 499 bytes", kScript + std::string(499 - kScript.size(), '#'), payload_, 5, "found"},
      {"no script marker", "#!/bin/sh\n", payload_},
      {"a payload of 40000 bytes", kScript, payload_ + std::string(40000 - payload_.size(), '\n')},
      {"a payload of another word size", kScript, wrapped(base64(loaderBlock(header64())))},
      {"a payload without the loader markers", kScript, base64(header32() + "nothing else")},
      {"outside an application folder", kScript, payload_, 5, "Library/Application Support/x/"},
  };
  for (const auto& c : cases) {
    // Empties the tree, jobs folder included, so that files of the case before cannot decide this
    // one.
    std::filesystem::remove_all(tree_.root());
    std::filesystem::create_directories(tree_.root());
    // "found" is no folder but the mark of the case that expects a removal; its files go to the
    // usual bundle folder.
    const std::string where = std::string(c.where) == "found" ? app : c.where;
    const std::string script = tree_.file(where + "s", c.script);
    tree_.file(where + "p", c.payload);
    job("1.plist", script, c.count);
    if (std::string(c.where) == "found") {
      // The last character of `app` is a slash, which the reported folder does not have.
      EXPECT_THAT(check(),
                  ElementsAre("agents " + jobs_ + "/1.plist", "files " + tree_.path(app.substr(0, app.size() - 1))))
          << c.name;
    } else {
      EXPECT_THAT(check(), IsEmpty()) << c.name;
    }
  }
}

TEST_F(HaskeretD, StandardisesThePayloadsFolder) {
  // The script named through "..": the payload's folder is where it really is.
  tree_.file("Users/x/s", kScript);
  tree_.file("Users/x/p", payload_);
  job("1.plist", tree_.path("Applications/Foo/../../Users/x/s"));
  // The system resolves ".." through real folders, so "Applications/Foo" must exist for the script
  // to open. Without it the check would come back empty for the wrong reason.
  std::filesystem::create_directories(tree_.path("Applications/Foo"));
  EXPECT_THAT(check(), IsEmpty());

  tree_.file("Applications/Foo.app/Contents/s", kScript);
  tree_.file("Applications/Foo.app/Contents/p", payload_);
  // Takes the place of the first job, as the name is the same. The "." and the ".." must vanish
  // from the folder that is reported.
  job("1.plist", tree_.path("Applications/Foo.app/Contents/./MacOS/../s"));
  std::filesystem::create_directories(tree_.path("Applications/Foo.app/Contents/MacOS"));
  EXPECT_THAT(check(),
              ElementsAre("agents " + jobs_ + "/1.plist", "files " + tree_.path("Applications/Foo.app/Contents")));
}

// "Utilities" is below "Applications" but in no bundle. The job and the payload are listed, the
// script and the folder stay, and one record tells why.
TEST_F(HaskeretD, InASharedApplicationFolderOnlyThePayloadGoes) {
  const std::string script = tree_.file("Applications/Utilities/s", kScript);
  const std::string payload = tree_.file("Applications/Utilities/p", payload_);
  job("1.plist", script);
  // Set up before check() so that the record written during the check is caught.
  vorne::messagetracer::testing::CapturedRecords records;
  EXPECT_THAT(check(), ElementsAre("agents " + jobs_ + "/1.plist", "files " + payload));
  EXPECT_THAT(records.values(kTracerErrorDomain, kTracerErrorKey),
              ElementsAre("UVQ.Haskeret.D: The payload's folder " + tree_.path("Applications/Utilities") +
                          " is not inside an application bundle; deleting the payload file alone"));
}

TEST_F(HaskeretD, AFifoInThePayloadsFolderIsPassedOver) {
  const std::string script = tree_.file("Applications/Foo.app/Contents/s", kScript);
  // Opening a FIFO to read normally waits for a writer, and none comes here: a search that opened
  // it would hang the test.
  ASSERT_EQ(::mkfifo(tree_.path("Applications/Foo.app/Contents/a-fifo").c_str(), 0644), 0);
  tree_.file("Applications/Foo.app/Contents/p", payload_);
  job("1.plist", script);
  EXPECT_THAT(check(),
              ElementsAre("agents " + jobs_ + "/1.plist", "files " + tree_.path("Applications/Foo.app/Contents")));
}

TEST_F(HaskeretD, APayloadThatDoesNotDecodeIsOneRecord) {
  const std::string script = tree_.file("Applications/Foo.app/s", kScript);
  // The last group cut short.
  std::string truncated = base64(loaderBlock(header32()));
  // The block has 87 bytes, so its Base64 text has 116 characters without padding; cutting two
  // leaves 114, and the last group holds two characters instead of four.
  truncated.resize(truncated.size() - 2);
  if (truncated.size() % 4 == 0) truncated.pop_back();
  tree_.file("Applications/Foo.app/p", truncated);
  job("1.plist", script);
  vorne::messagetracer::testing::CapturedRecords records;
  EXPECT_THAT(check(), IsEmpty());
  EXPECT_THAT(records.values(kTracerErrorDomain, kTracerErrorKey), ElementsAre("Error decoding data of file p"));
}

}  // namespace
}  // namespace valdrin::engine
