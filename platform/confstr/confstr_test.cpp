/*
 * Checks the per-user path whole, cut short and without a buffer, and checks that other names give
 * what the C library gives.
 */
#include "platform/confstr/confstr.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace {

TEST(ConfstrTest, TheUserCacheFolderIsTheCallersOwnAndTruncatesLikeConfstr) {
  const std::string expected = "/var/folders/" + std::to_string(::geteuid()) + "/C/";
  char buffer[1024];
  EXPECT_EQ(vorne::confstr(vorne::kConfstrUserCacheDirectory, buffer, sizeof buffer), expected.size() + 1);
  EXPECT_EQ(std::string(buffer), expected);

  // Too short: the needed length, and what fits, still terminated.
  char shortBuffer[6];
  // Six bytes hold "/var/" and the terminator.
  EXPECT_EQ(vorne::confstr(vorne::kConfstrUserCacheDirectory, shortBuffer, sizeof shortBuffer), expected.size() + 1);
  EXPECT_EQ(std::string(shortBuffer), expected.substr(0, 5));
  // Only the length asked for.
  EXPECT_EQ(vorne::confstr(vorne::kConfstrUserCacheDirectory, nullptr, 0), expected.size() + 1);
}

TEST(ConfstrTest, OtherNamesGoToTheCLibrary) {
  char buffer[256];
  EXPECT_EQ(vorne::confstr(_CS_PATH, buffer, sizeof buffer), ::confstr(_CS_PATH, nullptr, 0));
  // Cleared first so that EINVAL must come from the call below; a return of 0 alone can also mean
  // a known name without a value.
  errno = 0;
  EXPECT_EQ(vorne::confstr(-12345, buffer, sizeof buffer), 0u);
  EXPECT_EQ(errno, EINVAL);
}

}  // namespace
