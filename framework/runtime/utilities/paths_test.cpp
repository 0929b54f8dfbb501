/*
 * Covers prefix tests on paths, the standard folders of each domain, the masking of user names and
 * the lookup of system shells. Expectations under the home folder come from the user database, and
 * the shell test writes its own list into a temporary folder, so neither relies on a certain user
 * or on the host's installed shells.
 */
#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "framework/runtime/utilities/sanitize_path.h"
#include "framework/runtime/utilities/system_shell.h"
#include "framework/runtime/utilities/url_prefix.h"

namespace valdrin {
namespace {

TEST(URLHasPrefix, ComparesWholeComponents) {
  // A trailing slash on either side and a doubled slash make no difference, but letter case does.
  // A relative path is not under an absolute prefix, even when its first component has the same
  // name.
  const struct {
    const char* path;
    const char* prefix;
    bool hasPrefix;
  } cases[] = {
      {"/Users/alice/Library/x", "/Users/alice", true},
      {"/Users/alice", "/Users/alice", true},
      {"/Users/alice/", "/Users/alice", true},
      {"/Users/alice", "/Users/alice/", true},
      {"/Users/alicex/Library", "/Users/alice", false},  // sibling that starts the same
      {"/Users/ali", "/Users/alice", false},
      {"/Users", "/Users/alice", false},
      {"/a//b", "/a/b", true},
      {"/anything", "/", true},
      {"relative/x", "/relative", false},
      {"/Library/Caches/x", "/library", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hasPrefix(c.path, c.prefix), c.hasPrefix) << c.path << " under " << c.prefix;
  }
}

TEST(URLHasPrefix, StandardDirectoriesOfAKindInTheGivenDomains) {
  const passwd* me = ::getpwuid(::geteuid());
  ASSERT_NE(me, nullptr);
  // A home of "/" becomes empty, so that adding "/Library" does not give "//Library".
  const std::string home = std::string(me->pw_dir) == "/" ? "" : me->pw_dir;
  using namespace search_path_domain;
  // The vectors are compared in order, so the home folder's entry must come first and the system's
  // last.
  EXPECT_EQ(standardDirectories(SearchPathDirectory::library, all),
            (std::vector<std::string>{home + "/Library", "/Library", "/Network/Library", "/System/Library"}));
  EXPECT_EQ(standardDirectories(SearchPathDirectory::applications, local),
            (std::vector<std::string>{"/Applications"}));
  EXPECT_EQ(standardDirectories(SearchPathDirectory::caches, user | system),
            (std::vector<std::string>{home + "/Library/Caches", "/System/Library/Caches"}));

  // The domain mask decides as much as the path: "/Library/LaunchAgents/x.plist" is outside when
  // only the user domain is asked for. A mask of 0 selects no folder, so nothing lies inside.
  const struct {
    std::string path;
    SearchPathDirectory kind;
    SearchPathDomainMask domains;
    bool inside;
  } cases[] = {
      {"/Applications/Evil.app/Contents", SearchPathDirectory::applications, local, true},
      {"/ApplicationsX/Evil.app", SearchPathDirectory::applications, local, false},
      {"/System/Applications/Mail.app", SearchPathDirectory::applications, local, false},
      {home + "/Library/LaunchAgents/x.plist", SearchPathDirectory::library, user, true},
      {"/Library/LaunchAgents/x.plist", SearchPathDirectory::library, user, false},
      {home + "/Library/Caches/com.x/y", SearchPathDirectory::caches, user, true},
      {home + "/Library/Preferences/y", SearchPathDirectory::caches, user, false},
      {"/Library/x", SearchPathDirectory::library, 0, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hasPrefix(c.path, c.kind, c.domains), c.inside) << c.path;
  }
}

TEST(SanitizePath, HomeUserNamesBecomeATokenInBothForms) {
  EXPECT_EQ(VDSanitizePath("/Users/alice/Downloads/x.dmg"), "/Users/USER/Downloads/x.dmg");
  EXPECT_EQ(VDSanitizePath("/Library/LaunchDaemons/x.plist"), "/Library/LaunchDaemons/x.plist");
  // The C form hands out a buffer that the caller must release with free, and answers null for
  // null.
  char* copy = SanitizePathsFallback("/Users/bob/.zshrc");
  ASSERT_NE(copy, nullptr);
  EXPECT_STREQ(copy, "/Users/USER/.zshrc");
  ::free(copy);
  EXPECT_EQ(SanitizePathsFallback(nullptr), nullptr);
}

TEST(IsSystemShell, OnlyShellsListedDirectlyUnderBin) {
  char pattern[] = "/tmp/shells-test.XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::string shells = std::string(pattern) + "/shells";
  // The blank after /bin/zsh is deliberate: neither spelling of that path may then count as a
  // shell. The fish entry is listed but lies outside /bin, and "/bin/ba" makes sure that the start
  // of a listed line is not enough.
  std::ofstream(shells) << "# comment\n/bin/bash\n/bin/zsh \n/usr/local/bin/fish\n/bin/sh\n";
  const struct {
    const char* path;
    bool isShell;
  } cases[] = {
      {"/bin/bash", true},   {"/bin/sh", true},
      {"/bin/zsh", false},   // listed with a trailing blank
      {"/bin/zsh ", false},  {"/usr/local/bin/fish", false},
      {"/bin/ba", false},    {"/bin/csh", false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isSystemShell(c.path, shells), c.isShell) << '"' << c.path << '"';
  }
  // A list that cannot be opened means no path is a system shell, rather than an error.
  EXPECT_FALSE(isSystemShell("/bin/bash", std::string(pattern) + "/missing"));
  std::filesystem::remove_all(pattern);
}

}  // namespace
}  // namespace valdrin
