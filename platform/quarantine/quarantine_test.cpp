/*
 * Tests the record text on its own and then the path through a real file's extended attribute. The
 * file tests each get a new temporary directory with one empty file, so the filesystem holding the
 * temporary directory must support extended attributes.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "platform/quarantine/quarantine.h"
#include "platform/xattr/xattr.h"

namespace vorne::quarantine {
namespace {

TEST(QuarantineRecord, TextRoundTrip) {
  Record record{0x41, 0x5f6e0000, "Browser", "E621E1F8-C36C-495A-93FC-0C247A3E6E5F"};
  EXPECT_EQ(record.text(), "0041;5f6e0000;Browser;E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
  EXPECT_EQ(Record::parse(record.text()), record);
}

TEST(QuarantineRecord, ParsingIsStrictAboutNumbersOnly) {
  EXPECT_EQ(Record::parse("0001")->flags, 1u);
  EXPECT_EQ(Record::parse("0083;;;")->flags, 0x83u);
  EXPECT_FALSE(Record::parse(""));
  EXPECT_FALSE(Record::parse("zz;0"));
  EXPECT_FALSE(Record::parse("123456789;0"));
  EXPECT_FALSE(Record::parse("0001;nothex"));
  EXPECT_EQ(Record::parse("0001;0;a;b;c")->eventIdentifier, "bc");
}

TEST(QuarantineRecord, FieldsCannotBreakTheRecord) {
  Record record{1, 0, "evil;agent\n", "x;y"};
  EXPECT_EQ(record.text(), "0001;00000000;evilagent;xy");
}

class QuarantineFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so the pattern must be a writable string, and it
    // holds the real name afterwards.
    std::string pattern = (std::filesystem::temp_directory_path() / "vorne-qtn-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir = pattern;
    file = dir + "/f";
    ::close(::open(file.c_str(), O_CREAT | O_WRONLY, 0600));
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  std::string dir;
  std::string file;
};

TEST_F(QuarantineFileTest, MissingRecordThenApplied) {
  QuarantineFile info;
  EXPECT_EQ(info.initWithPath(file), kNotQuarantined);
  info.setFlags(0x41);
  EXPECT_EQ(info.applyToPath(file), 0);
  QuarantineFile again;
  EXPECT_EQ(again.initWithPath(file), 0);
  EXPECT_EQ(again.flags(), 0x41u);
  // The event identifier is random in a fresh record, so equal identifiers show that the second
  // object read the stored record instead of keeping its own.
  EXPECT_EQ(again.record().eventIdentifier, info.record().eventIdentifier);
}

TEST_F(QuarantineFileTest, MalformedAndMissingItem) {
  // Four bytes without a separator form a flags field that is not hex.
  ASSERT_EQ(xattr::setxattr(file, kAttributeName, "junk", 4, 0, 0), 0);
  QuarantineFile info;
  EXPECT_EQ(info.initWithPath(file), kMalformedRecord);
  // The same object is used again after a failure; each call starts over from a fresh record, and
  // the errno value is passed through unchanged.
  EXPECT_EQ(info.initWithPath(dir + "/missing"), ENOENT);
  EXPECT_EQ(errorText(ENOENT), "No such file or directory");
  EXPECT_EQ(errorText(kMalformedRecord), "The quarantine record is malformed");
}

}  // namespace
}  // namespace vorne::quarantine
