// Host-side tests of the machine facts that take their source as a parameter.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/facts/console_user.h"
#include "platform/facts/facts_error.h"
#include "platform/facts/os_version.h"

namespace fs = std::filesystem;
using vorne::OSVersion;

namespace {

// Works in a folder named after the process id, so test processes running side by side do not
// share files.
class FactFile : public testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("vorne-facts-" + std::to_string(getpid()));
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  std::string write(const std::string& text) {
    // The path is the same on each call and the stream truncates, so a second write within a test
    // replaces the first record.
    const auto path = (folder_ / "fact.plist").string();
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before a reader opens it.
    std::ofstream(path) << text;
    return path;
  }
  static std::string dictionary(const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n" + body + "</dict>\n</plist>\n";
  }
  std::string missing() const { return (folder_ / "missing.plist").string(); }

  fs::path folder_;
};

}  // namespace

TEST(OSVersion, ParsesVersionTexts) {
  struct Case {
    const char* text;
    std::optional<OSVersion> expected;
  };
  const Case cases[] = {
      {"14", OSVersion{14, 0, 0}},      {"13.3", OSVersion{13, 3, 0}},     {"14.6.1", OSVersion{14, 6, 1}},
      {" 11.0 \n", OSVersion{11, 0, 0}}, {"10.13.6", OSVersion{10, 13, 6}}, {"", std::nullopt},
      {"14.", std::nullopt},             {".14", std::nullopt},             {"14..1", std::nullopt},
      {"1.2.3.4", std::nullopt},         {"-1", std::nullopt},              {"+14", std::nullopt},
      {"14.x", std::nullopt},            {"14 .1", std::nullopt},           {"99999999999", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(OSVersion::parse(c.text), c.expected) << '"' << c.text << '"';
}

TEST(OSVersion, ComparesAsNumbers) {
  // Dereferences without a check, so it may only be given texts that parse.
  const auto v = [](const char* text) { return *OSVersion::parse(text); };
  EXPECT_LT(v("11"), v("12"));
  EXPECT_LT(v("12"), v("13"));
  EXPECT_LT(v("13"), v("13.3"));
  EXPECT_LT(v("13.2.9"), v("13.3"));
  EXPECT_LT(v("13.3"), v("14"));
  EXPECT_LT(v("14"), v("14.0.1"));
  EXPECT_LT(v("10.13"), v("10.14"));
  // Compared as text, "9.9" would sort after "10.0", because 9 follows 1.
  EXPECT_LT(v("9.9"), v("10.0"));  // not text order
  EXPECT_EQ(v("13.3"), v("13.3.0"));
  EXPECT_GE(v("14.6"), v("14"));
  EXPECT_EQ(v("14.6.1").toString(), "14.6.1");
  // A zero patch is not printed, while the minor number is printed even when it is 0.
  EXPECT_EQ(v("13").toString(), "13.0");
}

TEST_F(FactFile, ReadsTheProductVersion) {
  const auto path = write(dictionary("<key>ProductName</key><string>Vorne</string>"
                                     "<key>ProductVersion</key><string>13.3</string>"));
  EXPECT_EQ(vorne::readOSVersion(path), (OSVersion{13, 3, 0}));
}

TEST_F(FactFile, ReadsABinaryVersionFile) {
  // {"ProductVersion": "13.3"} in the binary form, objects and offsets one byte wide.
  std::string binary = "bplist00";
  binary += std::string("\xD1\x01\x02", 3);
  binary += "\x5E" "ProductVersion";
  // The literal is split because a hex escape swallows the hex digits that follow it, and would
  // take in the 1 of 13.3.
  binary += "\x54" "13.3";
  binary += std::string("\x08\x0B\x1A", 3);
  // Runs of zero bytes are built by count, since appending a plain literal stops at its first zero
  // byte.
  binary += std::string(6, '\0') + "\x01\x01";
  binary += std::string(7, '\0') + "\x03" + std::string(8, '\0') + std::string(7, '\0') + "\x1F";
  EXPECT_EQ(vorne::readOSVersion(write(binary)), (OSVersion{13, 3, 0}));
}

TEST_F(FactFile, NoVersionFileIsNoVersion) { EXPECT_EQ(vorne::readOSVersion(missing()), std::nullopt); }

TEST_F(FactFile, ABrokenVersionFileIsAnError) {
  // An empty dictionary and an integer version both come back from readPlistString as no string;
  // readOSVersion must still throw, because the file is there. The other texts fail while parsing
  // the property list, on its top-level type or on the version text.
  for (const std::string& text : {std::string("not a property list"), dictionary(""),
                                 dictionary("<key>ProductVersion</key><string>fourteen</string>"),
                                 dictionary("<key>ProductVersion</key><integer>14</integer>"),
                                 std::string("<plist version=\"1.0\"><array/></plist>")}) {
    EXPECT_THROW(vorne::readOSVersion(write(text)), vorne::FactsError) << text;
  }
}

TEST_F(FactFile, ReadsTheConsoleUser) {
  EXPECT_EQ(vorne::consoleUserName(write(dictionary("<key>Name</key><string>avery</string>"))), "avery");
  EXPECT_EQ(vorne::consoleUserName(write(dictionary("<key>Name</key><string></string>"))), std::nullopt);
  // A record without a name means nobody is logged in, whereas a version file without its key is
  // an error.
  EXPECT_EQ(vorne::consoleUserName(write(dictionary("<key>UID</key><integer>501</integer>"))), std::nullopt);
  EXPECT_EQ(vorne::consoleUserName(missing()), std::nullopt);
  EXPECT_THROW(vorne::consoleUserName(write("garbage")), vorne::FactsError);
}
