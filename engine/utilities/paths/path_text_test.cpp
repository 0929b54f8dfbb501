// The text operations on paths, as tables of the cases that tell right from wrong.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/utilities/paths/path_text.h"
#include "framework/runtime/utilities/tilde.h"

namespace valdrin::engine {
namespace {

using ::testing::ElementsAre;

// The home must be known, or the first two rows would compare against meaningless paths. The
// "~root" row relies on root's home being "/root", and "/a/~/b" shows that a tilde further in is
// left alone.
TEST(PathText, TildeExpansionTakesHomesFromTheUserDatabase) {
  const std::string home = currentUserHomeDirectory();
  ASSERT_FALSE(home.empty());
  const struct {
    std::string path, expanded;
  } cases[] = {
      {"~", home},
      {"~/Library/x.plist", home + "/Library/x.plist"},
      {"~root/x", "/root/x"},
      {"~nosuchuser/x", "~nosuchuser/x"},
      {"", ""},
      {"/", "/"},
      {"/a/~/b", "/a/~/b"},
  };
  for (const auto& c : cases) EXPECT_EQ(tildeExpanded(c.path), c.expanded) << c.path;
}

// The rows cover trailing slashes, repeated slashes and texts without any. In "/a//b" the last
// slash is at 3 and the one at 2 is dropped as well, which leaves "/a" and not "/a/".
TEST(PathText, ParentPathFollowsThePlatformsRule) {
  const struct {
    const char* path;
    const char* parent;
  } cases[] = {
      {"/tmp/scratch.tiff", "/tmp"}, {"/tmp/lock/", "/tmp"}, {"/tmp/", "/"}, {"/tmp", "/"}, {"/", "/"},
      {"scratch.tiff", ""},          {"", ""},                 {"a/b", "a"},   {"/a//b", "/a"}, {"//a", "/"},
  };
  for (const auto& c : cases) EXPECT_EQ(parentPath(c.path), c.parent) << c.path;
}

// In "Foo.app/Contents/Bar.app" the first ".app" ends at 7 of 24 characters, so the later one at
// the very end does not count. The accent rows pair the composed and decomposed spellings in both
// directions, as text and as part.
TEST(PathText, BeginsAndEndsWithLookAtTheFirstOccurrenceOnly) {
  const std::string composedE = "\xC3\xA9";     // é
  const std::string decomposedE = "e\xCC\x81";  // e + combining acute accent
  const struct {
    std::string text, part;
    bool begins, ends;
  } cases[] = {
      {"Bar.app", ".app", false, true},
      {"Foo.app/Contents/Bar.app", ".app", false, false},
      {"Foo.app/Contents/Bar.app", "Foo", true, false},
      {"abcabc", "abc", true, false},
      {"abc", "", false, false},
      {"", "", false, false},
      {"abc", "ABC", false, false},
      {"caf" + composedE, "caf" + decomposedE, true, true},
      {decomposedE + ".plist", composedE, true, false},
      {"/Library/LaunchAgents/com.x.plist", ".plist", false, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(beginsWith(c.text, c.part), c.begins) << c.text << " / " << c.part;
    EXPECT_EQ(endsWith(c.text, c.part), c.ends) << c.text << " / " << c.part;
  }
}

// The home path is replaced in the middle of a text too, not just at its start, and "~" likewise
// after a colon.
TEST(PathText, HomeAndTildeReplaceEveryOccurrence) {
  const std::string home = currentUserHomeDirectory();
  EXPECT_EQ(replacingHomeWithTilde(home + "/a and " + home + "/b"), "~/a and ~/b");
  EXPECT_EQ(replacingHomeWithTilde("/elsewhere"), "/elsewhere");
  EXPECT_EQ(replacingTildeWithHome("~/a:~/b"), home + "/a:" + home + "/b");
  EXPECT_EQ(replacingTildeWithHome("/no/tilde"), "/no/tilde");
}

// A text with n slashes gives n + 1 parts, so even the empty text gives one.
TEST(PathText, SplitOnSlashKeepsEmptyParts) {
  EXPECT_THAT(splitOnSlash("/a//b"), ElementsAre("", "a", "", "b"));
  EXPECT_THAT(splitOnSlash("a"), ElementsAre("a"));
  EXPECT_THAT(splitOnSlash(""), ElementsAre(""));
  EXPECT_THAT(splitOnSlash("a/"), ElementsAre("a", ""));
}

// The text has four UTF-16 units: a at 0, the pair at 1 and 2, b at 3. Position 2 is therefore no
// valid boundary, which refuses {1, 1} by its end and {2, 2} by its start. An empty range at the
// end, {4, 0}, is still inside, while {5, 0} is not, and the last row would overflow if its two
// numbers were added.
TEST(PathText, SubstringTakesUtf16RangesAndNeverCutsACharacter) {
  // The literal is split before "b" because b is a hexadecimal digit and would otherwise be read
  // as part of the escape.
  const std::string text = "a\xF0\x9F\x98\x80" "b";  // a, one character of two UTF-16 units, b
  const struct {
    Utf16Range range;
    std::optional<std::string> part;
  } cases[] = {
      {{0, 1}, "a"},
      {{1, 2}, "\xF0\x9F\x98\x80"},
      {{3, 1}, "b"},
      {{0, 4}, text},
      {{4, 0}, ""},
      {{1, 1}, std::nullopt},
      {{2, 2}, std::nullopt},
      {{3, 2}, std::nullopt},
      {{5, 0}, std::nullopt},
      {{1, static_cast<std::size_t>(-1)}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(substring(text, c.range), c.part) << c.range.location << "+" << c.range.length;
  }
}

}  // namespace
}  // namespace valdrin::engine
