/*
 * Runs the trust query and the allowance check against real files in a temporary folder that is
 * made for each test and removed after it. The fixture's helpers create a file and query it with
 * that folder as the top, so the world-writable /tmp above it has no say in the answers. The trust
 * cases are table rows whose lambdas build their files when the loop reaches them. That table
 * needs root and a file system that stores the mark, while the allowance test also runs as a user
 * and then expects EPERM throughout.
 */
#include "platform/codesign/integrity.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <fstream>
#include <functional>

namespace vorne {
namespace {

// The trust query over a private folder tree. Marking files needs root (the
// marks are attributes only root may set), so the table runs only as root.
class IntegrityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name into this array, so it cannot be a string literal. The folder
    // gets mode 0700 and the caller as owner, which under root satisfies the query's check of the
    // top folder.
    char pattern[] = "/tmp/integrity-test-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    top_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(top_); }

  // Sets the mode explicitly because the umask shapes what the stream creates. A failing setxattr
  // is not reported here; the probe in TrustQueryTable finds out first whether marks are kept.
  std::filesystem::path file(const std::string& relative, bool mark = true) {
    const auto path = top_ / relative;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << "code";
    ::chmod(path.c_str(), 0755);
    if (mark) ::setxattr(path.c_str(), vorne::integrityAttributeName("valdrin").c_str(), "1", 1, 0);
    return path;
  }

  int query(const std::filesystem::path& path, const char* trustClass = "valdrin") {
    return integrityTrustQueryBelow(top_, path.c_str(), trustClass);
  }

  std::filesystem::path top_;
};

TEST_F(IntegrityTest, TrustQueryTable) {
  if (::geteuid() != 0) GTEST_SKIP() << "marking files for a trust class needs root";
  {
    const auto probe = file("probe");
    if (::getxattr(probe.c_str(), vorne::integrityAttributeName("valdrin").c_str(), nullptr, 0) < 0) {
      GTEST_SKIP() << "this file system keeps no security attributes";
    }
  }
  struct Case {
    const char* name;
    // Called inside the loop, so a row changes the tree just before its own query.
    std::function<std::filesystem::path()> make;
    int expected;
    // Compared with errno only when `expected` is -1.
    int error;
  };
  const Case cases[] = {
      {"marked root file", [&] { return file("a/plugin"); }, 0, 0},
      {"not marked", [&] { return file("b/plugin", false); }, 1, 0},
      {"marked for another class", [&] {
         // The class is part of the attribute name, so the query for "valdrin" finds no attribute
         // and answers 1 rather than failing.
         const auto p = file("c/plugin", false);
         ::setxattr(p.c_str(), vorne::integrityAttributeName("other").c_str(), "1", 1, 0);
         return p;
       }, 1, 0},
      {"group-writable file", [&] { auto p = file("d/plugin"); ::chmod(p.c_str(), 0775); return p; }, 1, 0},
      {"file of another owner", [&] { auto p = file("e/plugin"); (void)::chown(p.c_str(), 4242, 0); return p; }, 1, 0},
      {"world-writable folder", [&] { auto p = file("f/plugin"); ::chmod((top_ / "f").c_str(), 0777); return p; }, 1, 0},
      {"folder of another owner", [&] { auto p = file("g/plugin"); (void)::chown((top_ / "g").c_str(), 4242, 0); return p; }, 1, 0},
      {"symlink to a marked file", [&] {
         // The target alone would be trusted, so the answer 1 can come only from the link.
         const auto target = file("h/plugin");
         std::filesystem::create_symlink(target, top_ / "h" / "link");
         return top_ / "h" / "link";
       }, 1, 0},
      {"file under a symlinked folder", [&] {
         // The walk stops at "link", which is not a folder when looked at without following it,
         // though the file behind it is marked.
         file("i/real/plugin");
         std::filesystem::create_directory_symlink(top_ / "i" / "real", top_ / "i" / "link");
         return top_ / "i" / "link" / "plugin";
       }, 1, 0},
      {"a folder", [&] { file("j/plugin"); return top_ / "j"; }, 1, 0},
      {"missing file", [&] { return top_ / "k" / "missing"; }, -1, ENOENT},
      {"dot-dot component", [&] { file("l/plugin"); return top_ / "l" / ".." / "l" / "plugin"; }, -1, EINVAL},
      {"outside the top folder", [&] { return std::filesystem::path("/bin/true"); }, -1, EINVAL},
  };
  for (const Case& c : cases) {
    const auto path = c.make();
    // Cleared so that a value left by building the case cannot pass for the query's own error.
    errno = 0;
    const int answer = query(path);
    EXPECT_EQ(answer, c.expected) << c.name;
    if (c.expected == -1) {
      EXPECT_EQ(errno, c.error) << c.name;
    }
  }
  EXPECT_EQ(integrityTrustQueryBelow(top_, "relative/plugin", "valdrin"), -1);
  // The first row left a trusted file at this path, so the slash in the class name is what gets
  // refused.
  EXPECT_EQ(query(top_ / "a" / "plugin", "bad/class"), -1);
  EXPECT_EQ(errno, EINVAL);
}

TEST_F(IntegrityTest, AllowanceTable) {
  auto setting = [&](const std::string& name, const std::string& content, mode_t mode) {
    const auto path = top_ / name;
    std::ofstream(path) << content;
    ::chmod(path.c_str(), mode);
    return path;
  };
  // Without root the files belong to the user, so the owner check refuses them even when the
  // content grants the flag.
  const bool root = ::geteuid() == 0;
  EXPECT_EQ(integrityCheckAllowance(0x10, setting("internal", "0x10\n", 0644)), root ? 0 : EPERM);
  // 0x31 is 0x20 + 0x10 + 0x1, so the requested bit is among those granted.
  EXPECT_EQ(integrityCheckAllowance(0x10, setting("several", "0x31", 0644)), root ? 0 : EPERM);
  EXPECT_EQ(integrityCheckAllowance(0x10, setting("decimal", "16", 0644)), root ? 0 : EPERM);
  EXPECT_EQ(integrityCheckAllowance(0x10, setting("other", "0x1", 0644)), EPERM);
  // Parsing stops after "0x10", the blank is skipped, and the remaining "please" voids the whole
  // setting.
  EXPECT_EQ(integrityCheckAllowance(0x10, setting("garbage", "0x10 please", 0644)), EPERM);
  EXPECT_EQ(integrityCheckAllowance(0x10, setting("empty", "", 0644)), EPERM);
  EXPECT_EQ(integrityCheckAllowance(0x10, setting("writable", "0x10", 0666)), EPERM);
  EXPECT_EQ(integrityCheckAllowance(0x10, top_ / "absent"), EPERM);
  // The link's target grants the flag under root, but O_NOFOLLOW makes opening the link fail.
  std::filesystem::create_symlink(top_ / "internal", top_ / "link");
  EXPECT_EQ(integrityCheckAllowance(0x10, top_ / "link"), EPERM);
  if (root) {
    // Content and mode are those of a granting file, which leaves the owner as the only reason for
    // refusal.
    const auto foreign = setting("foreign", "0x10", 0644);
    ASSERT_EQ(::chown(foreign.c_str(), 4242, 0), 0);
    EXPECT_EQ(integrityCheckAllowance(0x10, foreign), EPERM);
  }
}

}  // namespace
}  // namespace vorne
