// Attribute names and the calls on a file of the host's temporary folder
// (user attributes only; trusted ones are tested in the file API's machine test).
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "platform/xattr/xattr.h"

namespace vorne::xattr {
namespace {

TEST(XattrNames, NamesWithoutANamespaceGoToUser) {
  EXPECT_EQ(linuxAttributeName("com.orvel.quarantine"), "user.com.orvel.quarantine");
  EXPECT_EQ(linuxAttributeName("user.x"), "user.x");
  EXPECT_EQ(linuxAttributeName("trusted.vorne.integrity.valdrin"), "trusted.vorne.integrity.valdrin");
  EXPECT_EQ(linuxAttributeName("security.selinux"), "security.selinux");
  // Shares its first letters with "user." but lacks the dot, so it counts as a name without a
  // namespace.
  EXPECT_EQ(linuxAttributeName("usera"), "user.usera");
}

class XattrFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "vorne-xattr-XXXXXX").string();
    // mkdtemp() writes the chosen name over the X's in place, so `pattern` is the real folder only
    // after this call.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir = pattern;
    file = dir + "/f";
    ::close(::open(file.c_str(), O_CREAT | O_WRONLY, 0600));
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  std::string dir;
  std::string file;
};

TEST_F(XattrFileTest, SetGetRemoveAndMissing) {
  ASSERT_EQ(setxattr(file, "com.orvel.test", "abc", 3, 0, 0), 0);
  // The size is that of the three bytes passed in; no terminating zero is stored, which is why the
  // string below is built with an explicit length.
  EXPECT_EQ(getxattr(file, "com.orvel.test", nullptr, 0, 0, kNoFollow), 3);
  char buffer[8] = {};
  EXPECT_EQ(getxattr(file, "com.orvel.test", buffer, sizeof buffer, 0, kNoFollow), 3);
  EXPECT_EQ(std::string(buffer, 3), "abc");
  // Position 1 is refused although the attribute exists, and the attribute is still there for the
  // removal below.
  EXPECT_EQ(getxattr(file, "com.orvel.test", buffer, sizeof buffer, 1, 0), -1);
  EXPECT_EQ(errno, EINVAL);
  ASSERT_EQ(removexattr(file, "com.orvel.test", 0), 0);
  EXPECT_EQ(getxattr(file, "com.orvel.test", nullptr, 0, 0, 0), -1);
  EXPECT_EQ(errno, kENOATTR);
}

// The attribute sits on the target file. Through the link a plain call finds its 3 bytes, while
// kNoFollow asks the link itself, which carries no such attribute.
TEST_F(XattrFileTest, NoFollowReadsTheLinkItself) {
  ASSERT_EQ(setxattr(file, "com.orvel.test", "abc", 3, 0, 0), 0);
  const auto link = dir + "/link";
  ASSERT_EQ(::symlink(file.c_str(), link.c_str()), 0);
  EXPECT_EQ(getxattr(link, "com.orvel.test", nullptr, 0, 0, 0), 3);
  EXPECT_EQ(getxattr(link, "com.orvel.test", nullptr, 0, 0, kNoFollow), -1);
}

TEST_F(XattrFileTest, DescriptorCalls) {
  const int fd = ::open(file.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  // Setting is expected to work through a descriptor opened read-only. An empty value is still an
  // attribute: its size reads as 0, not as the -1 of a missing one.
  EXPECT_EQ(fsetxattr(fd, "com.orvel.test", "", 0), 0);
  EXPECT_EQ(fgetxattr(fd, "com.orvel.test", nullptr, 0), 0);
  ::close(fd);
}

}  // namespace
}  // namespace vorne::xattr
