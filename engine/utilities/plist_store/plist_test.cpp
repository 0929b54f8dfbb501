// One job plist loaded with its size limit, and its accessors.

#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "engine/utilities/plist/testing/thrown_case.h"
#include "framework/files/path/testing/temporary_tree.h"
#include "engine/utilities/plist/fs_utils_error.h"
#include "engine/utilities/plist_store/plist.h"
#include "platform/values/plist_io.h"

namespace valdrin::engine {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
namespace fs = std::filesystem;

// An XML plist of exactly `size` bytes holding `job` and a padding text.
std::string plistOfSize(vorne::Dictionary job, std::size_t size) {
  // Measures the list with an empty padding text, then fills the gap: each 'p' takes one byte in
  // the XML, as it needs no escaping. If the base were 300 bytes, size 9999 would give 9699
  // letters. size must not be below the base, or the unsigned subtraction wraps around.
  job["Padding"] = "";
  const std::size_t base = vorne::writeXmlPropertyList(job).size();
  job["Padding"] = std::string(size - base, 'p');
  return vorne::writeXmlPropertyList(job);
}

using testing::thrownCase;

class PlistFile : public ::testing::Test {
 protected:

  std::string write(const std::string& name, const std::string& bytes) const { return tree_.file(name, bytes); }

  valdrin::testing::TemporaryTree tree_;
  const std::string root_ = tree_.root();
};

TEST_F(PlistFile, TheSizeLimitIsCheckedBeforeTheFileIsRead) {
  const vorne::Dictionary job{{"Program", "/bin/x"}};
  // Checks the helper itself, so that the border is exact: 9999 bytes load and 10000 are refused
  // under the default limit.
  ASSERT_EQ(plistOfSize(job, 9999).size(), 9999u);
  EXPECT_EQ(Plist(write("9999.plist", plistOfSize(job, 9999))).content().at("Program"), vorne::Value("/bin/x"));
  const std::string big = write("20k.plist", plistOfSize(job, 20000));
  // The link itself is small; the size error expected for it shows that the size of its target
  // counts.
  fs::create_symlink(big, root_ + "/link.plist");
  const struct {
    std::string path;
    std::uint64_t limit;
    // Nothing here means the load must succeed, as for 20000 bytes under a limit of 30000. The
    // folder gets a generous limit because a format error, not a size error, is expected for it.
    // "bplist00" is the signature of binary property lists, so that garbage looks genuine up to
    // its body.
    std::optional<FSUtils::Case> expected;
  } cases[] = {
      {write("10000.plist", plistOfSize(job, 10000)), Plist::kDefaultMaxPlistSizeToLoad, FSUtils::plistSizeExceeded},
      {big, Plist::kDefaultMaxPlistSizeToLoad, FSUtils::plistSizeExceeded},
      {big, 30000, std::nullopt},
      {root_ + "/link.plist", Plist::kDefaultMaxPlistSizeToLoad, FSUtils::plistSizeExceeded},
      {root_ + "/missing.plist", Plist::kDefaultMaxPlistSizeToLoad, FSUtils::pathDoesNotExist},
      {write("list.plist", vorne::writeXmlPropertyList(vorne::Array{})), 10000, FSUtils::badPlistFormat},
      {write("garbage.plist", "bplist00garbage"), 10000, FSUtils::badPlistFormat},
      {root_, 1000000, FSUtils::badPlistFormat},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(thrownCase([&] { Plist plist(c.path, c.limit); }), c.expected) << c.path << " " << c.limit;
  }
}

TEST_F(PlistFile, AFailedLoadKeepsTheContent) {
  const std::string path = write("job.plist", vorne::writeXmlPropertyList(vorne::Dictionary{{"Label", "a"}}));
  Plist plist(path);
  write("job.plist", "garbage");
  // load must parse the new bytes before it replaces what it holds; the old "Label" read back
  // below shows it.
  EXPECT_EQ(thrownCase([&] { plist.load(path); }), FSUtils::badPlistFormat);
  EXPECT_EQ(plist.stringValue("Label"), "a");
  EXPECT_EQ(plist.plistPath(), path);
}

TEST(PlistAccessors, ProgramArgumentsFallBackToProgram) {
  // An array of texts is taken whole, even an empty one. An array with a number in it counts as
  // absent, so ["/bin/x", 1] gives "/bin/y" when "Program" is there. Without usable text in either
  // key the call throws.
  const struct {
    vorne::Dictionary content;
    std::optional<std::vector<std::string>> arguments;  // nothing: noPlistProgramArgs
  } cases[] = {
      {{{"ProgramArguments", vorne::Array{"/bin/x", "-a"}}, {"Program", "/bin/y"}},
       std::vector<std::string>{"/bin/x", "-a"}},
      {{{"Program", "/bin/y"}}, std::vector<std::string>{"/bin/y"}},
      {{{"ProgramArguments", vorne::Array{}}, {"Program", "/bin/y"}}, std::vector<std::string>{}},
      {{{"ProgramArguments", vorne::Array{"/bin/x", 1}}, {"Program", "/bin/y"}}, std::vector<std::string>{"/bin/y"}},
      {{{"ProgramArguments", vorne::Array{"/bin/x", 1}}}, std::nullopt},
      {{{"Program", 1}}, std::nullopt},
      {{}, std::nullopt},
  };
  // The process id in the name keeps test processes running side by side apart.
  const auto dir = fs::temp_directory_path() / ("engine-plist-accessors-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string path = dir / "job.plist";
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before Plist reads it.
  std::ofstream(path) << vorne::writeXmlPropertyList(vorne::Dictionary{});
  Plist plist(path);
  // The file is needed for construction only: setContent supplies the content for each case, and
  // the accessors work without the file.
  fs::remove_all(dir);
  for (const auto& c : cases) {
    plist.setContent(c.content);
    std::optional<std::vector<std::string>> arguments;
    try {
      arguments = plist.programArguments();
    } catch (const FSUtils& error) {
      // After the throw arguments is still empty, which is what the table holds for the failing
      // cases.
      EXPECT_EQ(error.errorCase(), FSUtils::noPlistProgramArgs);
    }
    EXPECT_EQ(arguments, c.arguments);
  }
  plist.setContent({{"Label", "com.x"}, {"RunAtLoad", false}});
  EXPECT_EQ(plist.stringValue("Label"), "com.x");
  // A boolean is no text, so stringValue gives nothing where value returns the boolean.
  EXPECT_EQ(plist.stringValue("RunAtLoad"), std::nullopt);
  EXPECT_EQ(plist.value("RunAtLoad"), vorne::Value(false));
  EXPECT_EQ(plist.value("Missing"), std::nullopt);
  EXPECT_THAT(plist.allKeys(), ElementsAre("Label", "RunAtLoad"));
  plist.setContent({});
  EXPECT_THAT(plist.allKeys(), IsEmpty());
}

}  // namespace
}  // namespace valdrin::engine
