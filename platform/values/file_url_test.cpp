/*
 * Pins the rules of FileURL by example: how paths become text, which text is refused, and how
 * components are added and removed. Many cases compare whole URLs, which covers the path and the
 * directory flag together. Only the relative path test depends on the environment, through the
 * current directory; the other paths need not exist.
 */
#include "platform/values/file_url.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <unordered_set>

namespace vorne {
namespace {

TEST(FileURLTest, TextFormPercentEncodesThePath) {
  struct Case {
    std::string_view path;
    bool isDirectory;
    std::string_view text;
  } cases[] = {
      {"/bin/zsh", false, "file:///bin/zsh"},
      {"/", false, "file:///"},
      {"/Library/Orvel/", false, "file:///Library/Orvel/"},
      {"/Library/Orvel", true, "file:///Library/Orvel/"},
      {"//Users///bob//", false, "file:///Users/bob/"},
      {"/Users/bob/My Files/100%.txt", false, "file:///Users/bob/My%20Files/100%25.txt"},
      {"/tmp/a?b#c", false, "file:///tmp/a%3Fb%23c"},
      {"/tmp/Grüße", false, "file:///tmp/Gr%C3%BC%C3%9Fe"},
      {"/tmp/x:y@z+(1)~_-.,;=!$&'*", false, "file:///tmp/x:y@z+(1)~_-.,;=!$&'*"},
      {"/tmp/\x01\x7F\"<>\\", false, "file:///tmp/%01%7F%22%3C%3E%5C"},
  };
  // Each case is checked in both directions. The URL is compared after parsing, not just its text,
  // so a lost directory flag would show as well.
  for (const auto& c : cases) {
    FileURL url(c.path, c.isDirectory);
    EXPECT_EQ(url.text(), c.text) << c.path;
    EXPECT_EQ(FileURL::parse(url.text()), url) << c.path;
  }
}

TEST(FileURLTest, PathDropsTheTrailingSeparator) {
  FileURL folder("/Library/LaunchAgents/");
  EXPECT_EQ(folder.path(), "/Library/LaunchAgents");
  EXPECT_TRUE(folder.isDirectory());
  EXPECT_FALSE(FileURL("/Library/LaunchAgents").isDirectory());
  // Same path, different flag: equality looks at both, so a folder and a file of one name are
  // different URLs.
  EXPECT_NE(folder, FileURL("/Library/LaunchAgents"));
  EXPECT_EQ(FileURL("/").path(), "/");
  EXPECT_TRUE(FileURL("/").isDirectory());
}

TEST(FileURLTest, RelativePathsResolveAgainstTheCurrentDirectory) {
  const std::string current = std::filesystem::current_path().string();
  EXPECT_EQ(FileURL("child/file").path(), current + "/child/file");
  // The "." is joined on and kept, not resolved, so the path ends in "/.".
  EXPECT_EQ(FileURL(".").path(), current + "/.");
}

TEST(FileURLTest, EmptyPathOrNulMakesNoURL) {
  EXPECT_EQ(FileURL::fromPath(""), std::nullopt);
  // The length is given because a view made from the bare literal would stop at the NUL and see a
  // valid "/tmp/a". The 8 bytes are six of "/tmp/a", the NUL and "b".
  EXPECT_EQ(FileURL::fromPath(std::string_view("/tmp/a\0b", 8)), std::nullopt);
  EXPECT_THROW(FileURL(""), std::invalid_argument);
}

TEST(FileURLTest, ParsesLocalFileURLs) {
  EXPECT_EQ(FileURL::parse("file:///etc/hosts"), FileURL("/etc/hosts"));
  EXPECT_EQ(FileURL::parse("file://localhost/etc/hosts"), FileURL("/etc/hosts"));
  EXPECT_EQ(FileURL::parse("FILE:///etc/"), FileURL("/etc/"));
  // Hex digits are read in either case, though text() writes upper case; this URL would be written
  // with "%E2%82%AC%20x".
  EXPECT_EQ(FileURL::parse("file:///tmp/%e2%82%ac%20x"), FileURL("/tmp/\xE2\x82\xAC x"));
  // Dot segments stay as written, encoded or not: the path says what the text says.
  EXPECT_EQ(FileURL::parse("file:///a/%2E%2E/etc")->path(), "/a/../etc");
  EXPECT_EQ(FileURL::parse("file:///a/../etc")->path(), "/a/../etc");
}

TEST(FileURLTest, RejectsTextThatIsNoLocalFileURL) {
  // The cases fail at different steps: the scheme, a missing path after the host, a foreign host,
  // a query or fragment, raw bytes that should be escaped, broken escapes, and escapes for "/" or
  // NUL. The literal with "Gr" is split before its "e" because a hex escape would otherwise take
  // that letter as one more digit.
  for (std::string_view text : {
           "",
           "/etc/hosts",
           "http:///etc/hosts",
           "file:",
           "file://",
           "file:etc/hosts",
           "file://server/share/file",
           "file:///etc/hosts?query",
           "file:///etc/hosts#fragment",
           "file:///etc/my hosts",
           "file:///tmp/Gr\xC3\xBC\xC3\x9F" "e",
           "file:///tmp/100%",
           "file:///tmp/100%2",
           "file:///tmp/%zz",
           // A decoded separator would split one shown component into two.
           "file:///Users/bob/..%2F..%2Fetc%2Fsudoers",
           "file:///Users/bob/a%2fb",
           "file:///tmp/a%00b",
       }) {
    EXPECT_EQ(FileURL::parse(text), std::nullopt) << text;
  }
}

TEST(FileURLTest, ComponentsAreAppendedAndRemovedOneName) {
  const FileURL home("/Users/bob", true);
  const FileURL plist = home.appendingPathComponent("Library").appendingPathComponent("Info.plist");
  EXPECT_EQ(plist.path(), "/Users/bob/Library/Info.plist");
  EXPECT_EQ(plist.lastPathComponent(), "Info.plist");
  // A parent is always a directory URL, so the expected value needs its trailing "/" to be equal.
  EXPECT_EQ(plist.deletingLastPathComponent(), FileURL("/Users/bob/Library/"));
  EXPECT_EQ(FileURL("/").appendingPathComponent("etc", true).text(), "file:///etc/");
  EXPECT_EQ(FileURL("/etc").deletingLastPathComponent(), FileURL("/"));
  // The root is its own parent, so a loop that climbs to the top has to stop when the URL no
  // longer changes.
  EXPECT_EQ(FileURL("/").deletingLastPathComponent(), FileURL("/"));
  EXPECT_EQ(FileURL("/").lastPathComponent(), "/");
  EXPECT_EQ(FileURL("/Users/bob/").lastPathComponent(), "bob");
  // Cutting ".." off would name a folder below the one meant.
  EXPECT_EQ(FileURL("/a/b/..").deletingLastPathComponent().path(), "/a/b/../..");
  // A name is only ever a name: an escape sequence in it is kept literally.
  EXPECT_EQ(home.appendingPathComponent("..%2Fetc").path(), "/Users/bob/..%2Fetc");
  // The "%" of the name is itself encoded as "%25". Parsing this text gives the name "..%2Fetc"
  // back and never a separator.
  EXPECT_EQ(home.appendingPathComponent("..%2Fetc").text(), "file:///Users/bob/..%252Fetc");
}

TEST(FileURLTest, AppendingRejectsAnythingButASingleName) {
  const FileURL folder("/Library/LaunchAgents", true);
  for (std::string_view component : {std::string_view(""), std::string_view("."), std::string_view(".."),
                                     std::string_view("../x"), std::string_view("a/b"), std::string_view("/"),
                                     std::string_view("x\0y", 3)}) {
    EXPECT_FALSE(FileURL::isSinglePathComponent(component)) << component;
    EXPECT_THROW(folder.appendingPathComponent(component), std::invalid_argument) << component;
  }
  // Only the exact names "." and ".." are special; other names may begin with dots.
  EXPECT_TRUE(FileURL::isSinglePathComponent("...plist"));
  EXPECT_TRUE(FileURL::isSinglePathComponent(".hidden"));
}

TEST(FileURLTest, AFolderURLPrefixesOnlyWhatIsInsideIt) {
  const std::string home = FileURL("/Users/bob", true).text();
  EXPECT_TRUE(FileURL("/Users/bob/Documents", true).text().starts_with(home));
  EXPECT_FALSE(FileURL("/Users/bobby/Documents", true).text().starts_with(home));
}

TEST(FileURLTest, EqualURLsHashAlike) {
  // The two URLs share a path but differ in the directory flag, so the set keeps both.
  std::unordered_set<FileURL> urls{FileURL("/tmp/a"), FileURL("/tmp/a/")};
  EXPECT_EQ(urls.size(), 2u);
  // Found although it was made by parsing: equal path and flag give an equal hash, however the URL
  // came about.
  EXPECT_TRUE(urls.contains(*FileURL::parse("file:///tmp/a")));
}

}  // namespace
}  // namespace vorne
