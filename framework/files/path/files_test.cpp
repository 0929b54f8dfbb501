// Files, overlays, directories, walks, bundles, file types and metadata
// search on the host.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "framework/files/magic/plugin_magic.h"
#include "framework/files/path/file_errors.h"
#include "framework/files/path/path_api.h"
#include "framework/files/path/plugin_directory.h"
#include "framework/files/path/plugin_file.h"
#include "framework/files/path/testing/temporary_tree.h"
#include "framework/files/version/vorne_version.h"
#include "framework/runtime/utilities/hex.h"
#include "platform/log/testing.h"
#include "platform/metadatasearch/metadata_query.h"

namespace valdrin {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;
using testing::TemporaryTree;
using vorne::log::testing::CapturedLog;

// Keeps the order of the entries, so a test can check a walk's order as well as its members.
std::vector<std::string> pathsOf(const std::vector<std::shared_ptr<VDPluginPathProtocol>>& entries) {
  std::vector<std::string> paths;
  for (const auto& entry : entries) paths.push_back(entry->getPath());
  return paths;
}

// The buffer holds two digits and the terminating zero. Padding to two digits keeps leading zeros,
// so a 32-byte digest always gives 64 characters.
std::string hexOf(const vorne::Data& data) {
  std::string text;
  char byte[3];
  for (auto b : data) {
    std::snprintf(byte, sizeof byte, "%02x", b);
    text += byte;
  }
  return text;
}

// The test framework builds a new fixture for each test, so files made by one test are not in the
// tree of another.
class FilesTest : public ::testing::Test {
 protected:
  ValdrinPluginAPIPath api;
  TemporaryTree tree;
};

// The expected digests are the well-known SHA-256 values of "abc" and of no bytes at all, so
// hashing is checked against something other than the code's own hash class.
TEST_F(FilesTest, ContentSizeAndStreamingDigest) {
  const auto file = tree.file("f", "abc");
  auto entry = api.getEntry(file)->asFile();
  EXPECT_EQ(entry->getSize(), 3);
  EXPECT_EQ(entry->getContent(), (vorne::Data{'a', 'b', 'c'}));
  EXPECT_EQ(hexOf(entry->getSHA256()), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  const auto empty = api.getEntry(tree.file("empty"))->asFile();
  EXPECT_THAT(empty->getContent(), IsEmpty());
  EXPECT_EQ(hexOf(empty->getSHA256()), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

// The entry is built once and the item at its path is then removed and replaced. The differing
// errors show that each call looks at the disk again instead of relying on what was there at
// construction.
TEST_F(FilesTest, FileEntriesOfItemsThatChanged) {
  const auto file = tree.file("f", "abc");
  auto entry = std::make_shared<VDPluginFile>(file);
  std::filesystem::remove(file);
  try {
    entry->getContent();
    FAIL();
  } catch (const VDPluginFileError& error) {
    EXPECT_EQ(error.errorCase(), VDPluginFileError::noSuchPath);
  }
  // Something exists at the path again but has the wrong type, so the error now says it is not a
  // file rather than that the path is missing.
  tree.folder("f");
  CapturedLog log;
  try {
    entry->getSize();
    FAIL();
  } catch (const VDPluginFileError& error) {
    EXPECT_EQ(error.message(), file + " is not a file");
  }
  vorne::log::ReadOptions options;
  options.includePrivate = true;
  EXPECT_THAT(log.messages(options), Contains(HasSubstr(" is no longer a file")));
  // A FIFO is never waited on.
  auto fifo = std::make_shared<VDPluginFile>(tree.fifo("pipe"));
  // Nothing opens this pipe for writing, so an ordinary blocking open for reading would hang the
  // test here instead of failing.
  EXPECT_THROW(fifo->getContent(), VDPluginFileError);
  EXPECT_THROW(fifo->getSHA256(), VDPluginFileError);
}

TEST_F(FilesTest, OverlayAnswersContentFromMemoryAndTheRestFromDisk) {
  const auto file = tree.file("f", "on disk");
  auto overlay = api.getOverlayFile(api.getEntry(file)->asFile(), vorne::Data{'a', 'b', 'c'});
  EXPECT_EQ(overlay->getContent(), (vorne::Data{'a', 'b', 'c'}));
  // Seven is the length of "on disk"; the three bytes in memory do not change the reported size.
  EXPECT_EQ(overlay->getSize(), 7);
  // Asking an overlay for its file gives the overlay itself. An entry made anew from the path
  // would lose the content held in memory.
  EXPECT_EQ(overlay->asFile().get(), overlay.get());
  std::filesystem::remove(file);
  // The digest follows the overlay's content and so survives the removal of the file, while the
  // size below still needs the disk and throws.
  EXPECT_EQ(hexOf(overlay->getSHA256()), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_THROW(overlay->getSize(), VDPluginFileError);
  // This overlay was given no content and the file is gone by now, so there is nothing to return.
  VDPluginOverlayFile bare(file);
  EXPECT_THROW(bare.getContent(), VDPluginFileError);
}

// Gives the walks a tree with links that lead out of it, to the root and back to its own top. A
// walk that entered them would report foreign paths or go round in a circle, so the exact lists in
// these tests catch it.
class WalkTest : public FilesTest {
 protected:
  void SetUp() override {
    tree.file("top/a/a1", "x");
    tree.file("top/a/deeper/a2", "x");
    tree.file("top/.hidden", "x");
    tree.folder("top/b");
    tree.file("elsewhere/e1", "x");
    tree.link("top/b/to-elsewhere", tree.path("elsewhere"));
    tree.link("top/b/to-root", "/");
    tree.link("top/b/cycle", tree.path("top"));
    tree.link("top/dangling", tree.path("none"));
    tree.fifo("top/fifo");
    // Taken last, when the tree is complete, because the entry's type depends on what lies at the
    // path.
    directory = api.getEntry(tree.path("top"))->asDirectory();
  }
  std::string p(const std::string& relative) { return tree.path("top/" + relative); }
  std::shared_ptr<VDPluginDirectoryProtocol> directory;
};

// The call without arguments and depth 0 give the same five children: depth counts the levels
// below the immediate ones. A negative depth gives an empty list, not an error.
TEST_F(WalkTest, ImmediateChildrenIncludeHiddenAndLinks) {
  EXPECT_THAT(pathsOf(directory->getChildren()),
              UnorderedElementsAre(p("a"), p(".hidden"), p("b"), p("dangling"), p("fifo")));
  EXPECT_THAT(pathsOf(directory->getChildren(0, false)),
              UnorderedElementsAre(p("a"), p(".hidden"), p("b"), p("dangling"), p("fifo")));
  EXPECT_THAT(directory->getChildren(-1, false), IsEmpty());
}

// Depth 1 adds the children of "a" and "b" but stops before "a/deeper/a2", which lies one level
// further down. Links are listed as items without their contents.
TEST_F(WalkTest, DepthWalkIsPreOrderAndNeverEntersLinks) {
  const auto paths = pathsOf(directory->getChildren(1, false));
  EXPECT_THAT(paths, UnorderedElementsAre(p("a"), p("a/a1"), p("a/deeper"), p(".hidden"), p("b"), p("b/to-elsewhere"),
                                          p("b/to-root"), p("b/cycle"), p("dangling"), p("fifo")));
  // The order of siblings is up to the file system, so the test only asks that "a" is followed
  // directly by one of its own children.
  const auto a = std::find(paths.begin(), paths.end(), p("a"));
  EXPECT_TRUE(a + 1 == std::find(paths.begin(), paths.end(), p("a/a1")) ||
              a + 1 == std::find(paths.begin(), paths.end(), p("a/deeper")));
}

// The second argument lifts the depth limit: although the depth is 0, "a/deeper/a2" is reached.
// "elsewhere/e1" must not appear under the link.
TEST_F(WalkTest, FullWalkReachesEveryLevelButNoLinkedFolder) {
  const auto entries = directory->getChildren(0, true);
  EXPECT_THAT(pathsOf(entries), UnorderedElementsAre(p("a"), p("a/a1"), p("a/deeper"), p("a/deeper/a2"), p(".hidden"),
                                                     p("b"), p("b/to-elsewhere"), p("b/to-root"), p("b/cycle"),
                                                     p("dangling"), p("fifo")));
  // Entries are typed by what lies at each path: the link to a folder is a directory entry.
  for (const auto& entry : entries) {
    // The cast gives null for an entry of another kind, so this checks the type that the walk
    // chose for the link.
    if (entry->getPath() == p("b/to-elsewhere")) {
      EXPECT_NE(std::dynamic_pointer_cast<VDPluginDirectoryProtocol>(entry), nullptr);
    }
  }
}

// Sets an older system version to take the other listing path, which must find the same children
// and has its own error text for a missing folder.
TEST_F(WalkTest, OlderListingGoesThroughTheDirentEnumerator) {
  files::setVorneVersionForTesting(vorne::OSVersion{11, 7, 0});
  EXPECT_THAT(pathsOf(directory->getChildren()),
              UnorderedElementsAre(p("a"), p(".hidden"), p("b"), p("dangling"), p("fifo")));
  try {
    VDPluginDirectory(tree.path("none")).getChildren();
    // A non-fatal failure lets the test run on to the reset below; a fatal one would return at
    // once and leave the version set for later tests.
    ADD_FAILURE();
  } catch (const VDPluginFileError& error) {
    EXPECT_THAT(error.message(), HasSubstr("Unable to create DirentEnumerator for file://"));
  }
  files::setVorneVersionForTesting(std::nullopt);
}

const char* kInfo =
    "<plist><dict><key>CFBundleIdentifier</key><string>com.orvel.tool</string>"
    "<key>CFBundleExecutable</key><string>tool</string></dict></plist>";

// Each row names a folder and the one path inside it that makes it a bundle. The same property
// list is written to every marker, though for rows such as "Contents/PkgInfo" the path is what
// counts.
TEST_F(FilesTest, BundleLayouts) {
  const std::pair<const char*, const char*> layouts[] = {
      {"App.app", "Contents/Info.plist"},
      {"Kit.framework", "Versions/Current/Resources/Info.plist"},
      {"Flat.bundle", "Info.plist"},
      {"Bare", "Contents/Vorne/x"},
      {"Pkg", "Contents/PkgInfo"},
      {"Support", "Support Files/Executables/x"},
      {"Wrapper", "WrappedBundle/Contents/Info.plist"},
  };
  for (const auto& [folder, marker] : layouts) {
    SCOPED_TRACE(folder);
    tree.file(std::string(folder) + "/" + marker, kInfo);
    // The entry's type is chosen from the disk, so a null cast means the layout was not recognised
    // as a bundle.
    auto bundle = std::dynamic_pointer_cast<VDPluginBundleProtocol>(api.getEntry(tree.path(folder)));
    ASSERT_NE(bundle, nullptr);
    EXPECT_NE(bundle->getBundle(), nullptr);
  }
  tree.file("App.app/Contents/Vorne/tool", "x");
  tree.folder("App.app/Contents/Resources");
  auto app = api.getEntry(tree.path("App.app"))->asBundle();
  EXPECT_EQ(app->getBundleIdentifier(), "com.orvel.tool");
  EXPECT_EQ(app->getExecutable()->getPath(), tree.path("App.app/Contents/Vorne/tool"));
  EXPECT_EQ(app->getResourceDirectory()->getPath(), tree.path("App.app/Contents/Resources"));
  EXPECT_EQ(app->getInfoDictionary()->count("CFBundleExecutable"), 1u);
  auto wrapper = api.getEntry(tree.path("Wrapper"))->asBundle();
  // The entry stands for the outer folder, but its bundle is the one found inside, and the
  // identifier comes from there too.
  EXPECT_EQ(wrapper->getBundle()->bundleURL().path(), tree.path("Wrapper/WrappedBundle"));
  EXPECT_EQ(wrapper->getBundleIdentifier(), "com.orvel.tool");
  // An executable name that is a path is no executable.
  tree.file("Evil.app/Contents/Info.plist", "<plist><dict><key>CFBundleExecutable</key><string>../../x</string></dict></plist>");
  // The folder still counts as a bundle; only the executable is refused, with null and not an
  // exception.
  EXPECT_EQ(api.getEntry(tree.path("Evil.app"))->asBundle()->getExecutable(), nullptr);
}

// The first failed lookup is kept, so adding the property list afterwards does not help this
// entry. A new entry for the same path looks again and finds the bundle.
TEST_F(FilesTest, BundleAbsenceIsRememberedByTheEntry) {
  tree.folder("Later");
  VDPluginBundle bundle(tree.path("Later"));
  EXPECT_THROW(bundle.getBundle(), VDPathAPIError);
  tree.file("Later/Contents/Info.plist", kInfo);
  // The identifier is answered through the same remembered absence, so it throws as well.
  EXPECT_THROW(bundle.getBundleIdentifier(), VDPathAPIError);
  EXPECT_NE(VDPluginBundle(tree.path("Later")).getBundle(), nullptr);
}

TEST_F(FilesTest, MagicOfBuffersAndFiles) {
  auto magic = api.getMagicChecker();
  const vorne::Data text{'h', 'e', 'l', 'l', 'o', '\n'};
  EXPECT_EQ(magic->getMagic(text), "ASCII text");
  EXPECT_EQ(magic->getMimeType(text), "text/plain; charset=us-ascii");
  // No bytes is a valid input with its own description and MIME type, not an error.
  EXPECT_EQ(magic->getMagic(vorne::Data{}), "empty");
  EXPECT_EQ(magic->getMimeType(vorne::Data{}), "application/x-empty; charset=binary");
  auto file = api.getEntry(tree.file("script.sh", "#!/bin/sh\necho hi\n"))->asFile();
  EXPECT_THAT(file->getMagic(), HasSubstr("shell script"));
  EXPECT_EQ(file->getMimeType(), "text/x-shellscript; charset=us-ascii");
  EXPECT_TRUE(file->matchesMagic("SELF CONTAINS 'shell script'"));
  // The predicate lacks its right-hand side. A format that cannot be compiled counts as no match
  // and does not throw; the next line is well formed but simply does not match.
  EXPECT_FALSE(file->matchesMagic("SELF CONTAINS"));
  EXPECT_FALSE(file->matchesMagic("SELF BEGINSWITH 'ELF'"));
}

// The same missing file gives two kinds of error: the checker throws its own and logs the path,
// while the file entry throws the file API's.
TEST_F(FilesTest, MagicOfAMissingFileFails) {
  VDPluginMagic magic{VDLogger(VDPluginMagic::kCategory)};
  VDPluginFile gone(tree.path("gone"));
  CapturedLog log;
  try {
    magic.getMagic(static_cast<VDPluginFileProtocol&>(gone));
    FAIL();
  } catch (const VDMagicError& error) {
    EXPECT_EQ(error.errorCase(), VDMagicError::FailedToGetMagic);
  }
  vorne::log::ReadOptions options;
  // The expected text contains the path, so private parts of the messages have to be included when
  // the log is read back.
  options.includePrivate = true;
  EXPECT_THAT(log.messages(options), Contains(HasSubstr("Failed to get magic for Path[" + tree.path("gone") + "]: ")));
  EXPECT_THROW(gone.getMagic(), VDPluginFileError);
}

// Both a file and a buffer are tried under the older version, and must get the same description as
// from the library used otherwise. The version is reset at the end so that later tests see the
// real one.
TEST_F(FilesTest, MagicBeforeVorne11UsesTheFileTool) {
  files::setVorneVersionForTesting(vorne::OSVersion{10, 15, 0});
  auto file = api.getEntry(tree.file("t.txt", "hello\n"))->asFile();
  EXPECT_EQ(file->getMagic(), "ASCII text");
  EXPECT_EQ(api.getMagicChecker()->getMagic(vorne::Data{'h', 'i', '\n'}), "ASCII text");
  files::setVorneVersionForTesting(std::nullopt);
}

// Searches two folders by name and by content type, given either a compiled predicate or its text.
// The link in "two" leads to "one", so following it would add a third match to the two expected
// ones.
TEST_F(FilesTest, MetadataSearchByNameAndContentType) {
  tree.file("one/app.vpak", "x");
  tree.file("two/deep/app.vpak", "x");
  tree.file("two/Tool.app/Contents/Info.plist", kInfo);
  tree.link("two/link", tree.path("one"));
  const vorne::Array scopes{vorne::Value(tree.path("one")), vorne::Value(tree.path("two"))};
  // The arguments fill the format in order: the attribute name goes to %K and the value to %@.
  const std::vector<vorne::Value> name{vorne::Value(vorne::metadata::kItemFSName), vorne::Value("app.vpak")};
  EXPECT_THAT(pathsOf(api.search(vorne::Predicate::compile("%K == %@", name), scopes)),
              ElementsAre(tree.path("one/app.vpak"), tree.path("two/deep/app.vpak")));
  const auto bundles = api.search("kVKItemContentType == 'com.orvel.application-bundle'", scopes);
  // Stops the test on any other count, since the next line reads the first element.
  ASSERT_EQ(bundles.size(), 1u);
  EXPECT_NE(std::dynamic_pointer_cast<VDPluginBundleProtocol>(bundles[0]), nullptr);
  // An unfinished predicate text finds nothing and does not throw, the same result as the
  // predicate that is always false.
  EXPECT_THAT(api.search("kVKItemFSName ==", scopes), IsEmpty());
  EXPECT_THAT(api.search(vorne::Predicate::falsePredicate(), scopes), IsEmpty());
}

}  // namespace
}  // namespace valdrin
