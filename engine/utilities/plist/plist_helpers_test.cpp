// Property lists and sizes read from disk, in a temporary folder: each shape
// of file gives its dictionary or its one FSUtils case.

#include <plist/plist.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "engine/utilities/plist/testing/thrown_case.h"
#include "framework/files/path/testing/temporary_tree.h"
#include "engine/utilities/plist/plist_helpers.h"
#include "platform/values/plist_io.h"

namespace valdrin::engine {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
namespace fs = std::filesystem;

// Converts an XML list to the binary form with libplist, so that both forms of the same content
// can be compared. libplist allocates the output, so it is copied with its explicit length (binary
// data may hold zero bytes) and then freed, as is the tree.
std::string binaryOf(const std::string& xml) {
  plist_t root = nullptr;
  plist_from_xml(xml.data(), static_cast<std::uint32_t>(xml.size()), &root);
  char* bytes = nullptr;
  std::uint32_t length = 0;
  plist_to_bin(root, &bytes, &length);
  std::string binary(bytes, length);
  std::free(bytes);
  plist_free(root);
  return binary;
}

// Wraps the text from the inside out: depth 2 gives an array holding an array holding "x". The top
// level stays a dictionary, so only the depth can make the list unacceptable.
std::string nestedArrays(int depth) {
  std::string inner = "<string>x</string>";
  for (int i = 0; i < depth; ++i) inner = "<array>" + inner + "</array>";
  return R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict><key>k</key>)" + inner + "</dict></plist>";
}

// A binary list whose one dictionary key is the number 1, which no writer
// makes, or (as a check of the fixture) the text "k".
std::string numberKeyedList(bool textKey = false) {
  // `textKey` swaps two bytes for two others and keeps the length, so the offsets hold for both
  // variants. When the text variant loads, the number key is what makes the other one fail.
  const unsigned char bytes[] = {'b', 'p', 'l', 'i', 's', 't', '0', '0',
                                 0xD1, 0x01, 0x02,  // dictionary: key object 1, value object 2
                                 static_cast<unsigned char>(textKey ? 0x51 : 0x10),
                                 static_cast<unsigned char>(textKey ? 'k' : 0x01),  // the number 1
                                 0x51, 'a',         // the text "a"
                                 0x08, 0x0B, 0x0D,  // offsets of the three objects
                                 0, 0, 0, 0, 0, 0, 1, 1,  // trailer: offset and reference sizes
                                 0, 0, 0, 0, 0, 0, 0, 3,  // three objects
                                 0, 0, 0, 0, 0, 0, 0, 0,  // the top object
                                 0, 0, 0, 0, 0, 0, 0, 15};  // where the offsets start
  // The length is given explicitly because the array holds zero bytes, at which a C string would
  // end.
  return std::string(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

using testing::thrownCase;

// Gives each test a temporary tree of its own, so file names can repeat between tests.
class PlistHelpers : public ::testing::Test {
 protected:

  std::string write(const std::string& name, const std::string& bytes) const { return tree_.file(name, bytes); }

  valdrin::testing::TemporaryTree tree_;
  // Must stay declared after `tree_`: members are initialized in declaration order, and this one
  // reads the tree.
  const std::string root_ = tree_.root();
};

// The same dictionary must come back from XML, from binary and through a link. The table then
// separates items that are not there from those that are there but hold no usable dictionary.
TEST_F(PlistHelpers, LoadPlistGivesTheTopDictionaryOrOneCase) {
  const vorne::Dictionary job{{"Label", "com.x"}, {"RunAtLoad", true}};
  const std::string xml = vorne::writeXmlPropertyList(job);
  EXPECT_EQ(FileSystemUtils::loadPlist(write("xml.plist", xml)), job);
  EXPECT_EQ(FileSystemUtils::loadPlist(write("binary.plist", binaryOf(xml))), job);
  // The link needs the "xml.plist" written above; loading through it shows that links are
  // followed.
  fs::create_symlink(root_ + "/xml.plist", root_ + "/link.plist");
  EXPECT_EQ(FileSystemUtils::loadPlist(root_ + "/link.plist"), job);

  // Created before the table because its row only names the path, while the other files are
  // written as the table is built. "~nosuchuser" stays unexpanded and so names a relative path
  // that does not exist.
  fs::create_directories(root_ + "/folder.plist");
  const struct {
    std::string path;
    FSUtils::Case expected;
  } cases[] = {
      {root_ + "/missing.plist", FSUtils::pathDoesNotExist},
      {"", FSUtils::pathDoesNotExist},
      {"~nosuchuser/x.plist", FSUtils::pathDoesNotExist},
      {write("list.plist", vorne::writeXmlPropertyList(vorne::Array{"a"})), FSUtils::badPlistFormat},
      {write("garbage.plist", "bplist00\x01\x02garbage"), FSUtils::badPlistFormat},
      {write("text.plist", "not a property list"), FSUtils::badPlistFormat},
      {write("empty.plist", ""), FSUtils::badPlistFormat},
      {write("deep.plist", nestedArrays(1000)), FSUtils::badPlistFormat},
      {root_ + "/folder.plist", FSUtils::badPlistFormat},
      {write("number-key.plist", numberKeyedList()), FSUtils::badPlistFormat},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(thrownCase([&] { FileSystemUtils::loadPlist(c.path); }), c.expected) << c.path;
  }
  // The counterpart of the "deep" row: 100 nested arrays are accepted and 1000 refused, so the
  // refusal comes from the depth and not from the shape.
  EXPECT_NO_THROW(FileSystemUtils::loadPlist(write("nested.plist", nestedArrays(100))));
  EXPECT_EQ(FileSystemUtils::loadPlist(write("text-key.plist", numberKeyedList(true))), (vorne::Dictionary{{"k", "a"}}));
}

// The getters convert nothing: the text "true" under "KeepAlive" is no Boolean, and the Boolean
// under "RunAtLoad" is no text.
TEST(PlistValues, TypedGettersTakeOnlyTheirType) {
  const vorne::Dictionary plist{
      {"ProgramArguments", vorne::Array{"/bin/x", "-a"}},
      {"Label", "com.x"},
      {"RunAtLoad", true},
      {"KeepAlive", "true"},
  };
  EXPECT_THAT(FileSystemUtils::programArguments(plist), ElementsAre("/bin/x", "-a"));
  EXPECT_EQ(FileSystemUtils::stringValue(plist, "Label"), "com.x");
  EXPECT_TRUE(FileSystemUtils::boolValue(plist, "RunAtLoad"));
  // An empty list is a valid answer, distinct from a missing one, which throws.
  EXPECT_THAT(FileSystemUtils::programArguments({{"ProgramArguments", vorne::Array{}}}), IsEmpty());

  // In order: a number among the texts, a text in place of the list, "Program" alone, and an empty
  // dictionary.
  const struct {
    vorne::Dictionary plist;
  } noArguments[] = {
      {{{"ProgramArguments", vorne::Array{"/bin/x", 1}}}},
      {{{"ProgramArguments", "/bin/x"}}},
      {{{"Program", "/bin/x"}}},
      {{}},
  };
  for (const auto& c : noArguments) {
    EXPECT_EQ(thrownCase([&] { FileSystemUtils::programArguments(c.plist); }), FSUtils::noPlistProgramArgs);
  }
  EXPECT_EQ(thrownCase([&] { FileSystemUtils::boolValue(plist, "KeepAlive"); }), FSUtils::noPlistArg);
  EXPECT_EQ(thrownCase([&] { FileSystemUtils::boolValue(plist, "Missing"); }), FSUtils::noPlistArg);
  EXPECT_EQ(thrownCase([&] { FileSystemUtils::stringValue(plist, "RunAtLoad"); }), FSUtils::noPlistArg);
  // Keys are matched with their case, so "label" does not find "Label".
  EXPECT_EQ(thrownCase([&] { FileSystemUtils::stringValue(plist, "label"); }), FSUtils::noPlistArg);
}

TEST_F(PlistHelpers, FileSizeIsWhatTheFileSystemReportsForTheItem) {
  EXPECT_EQ(FileSystemUtils::fileSize(write("empty", "")), 0u);
  EXPECT_EQ(FileSystemUtils::fileSize(write("nine", std::string(9999, 'x'))), 9999u);
  fs::create_directories(root_ + "/folder");
  // For a real folder stat and lstat agree, so this size can serve as the expected value without
  // assuming what a folder measures.
  struct stat folder {};
  ASSERT_EQ(::stat((root_ + "/folder").c_str(), &folder), 0);
  EXPECT_EQ(FileSystemUtils::fileSize(root_ + "/folder"), static_cast<std::uint64_t>(folder.st_size));
  fs::create_symlink(root_ + "/nine", root_ + "/link");
  // A symbolic link's own size is the length of the path it holds. Following the link would give
  // 9999 instead.
  EXPECT_EQ(FileSystemUtils::fileSize(root_ + "/link"), (root_ + "/nine").size());
  for (const std::string& path : {root_ + "/missing", std::string(), std::string("~nosuchuser/x")}) {
    EXPECT_EQ(thrownCase([&] { FileSystemUtils::fileSize(path); }), FSUtils::pathDoesNotExist) << path;
  }
}

// The code is the zero-based place in the enum, so plistSizeExceeded, the fifth case, has 4.
// Inserting a case before it would change the code and fail here.
TEST(FSUtilsError, CarriesItsDomainCodeAndCase) {
  const FSUtils error(FSUtils::plistSizeExceeded);
  EXPECT_EQ(error.domain(), "ZNKCore.FSUtils");
  EXPECT_EQ(error.code(), 4);
  EXPECT_EQ(error.text(), "plistSizeExceeded");
  EXPECT_EQ(error, FSUtils(FSUtils::plistSizeExceeded));
  EXPECT_FALSE(error == FSUtils(FSUtils::badPlistFormat));
  // Equal errors must hash alike for use as keys in unordered containers.
  EXPECT_EQ(std::hash<FSUtils>()(error), std::hash<FSUtils>()(FSUtils(FSUtils::plistSizeExceeded)));
}

}  // namespace
}  // namespace valdrin::engine
