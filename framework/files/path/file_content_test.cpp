// What a file entry reads: sizes of links, digests of what getContent()
// gives, the content bound, and MIME types from the file tool on older
// Vorne versions.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "framework/files/path/file_errors.h"
#include "framework/files/path/path_api.h"
#include "framework/files/path/plugin_file.h"
#include "framework/files/path/testing/temporary_tree.h"
#include "framework/files/version/vorne_version.h"
#include "framework/runtime/utilities/sha256.h"

namespace valdrin {
namespace {

using ::testing::HasSubstr;
using testing::TemporaryTree;

class FileContentTest : public ::testing::Test {
 protected:
  ValdrinPluginAPIPath api;
  TemporaryTree tree;
};

TEST_F(FileContentTest, SizeOfALinkIsTheLinksOwn) {
  const auto file = tree.file("target", std::string(1000, 'x'));
  const auto link = tree.link("link", file);
  auto entry = api.getEntry(link)->asFile();
  EXPECT_EQ(entry->getSize(), static_cast<std::int64_t>(file.size()));
  EXPECT_EQ(entry->getContent().size(), 1000u);
  EXPECT_EQ(api.getEntry(file)->asFile()->getSize(), 1000);
}

// A subclass whose content is not the file's bytes.
class ReversedFile : public VDPluginFile {
 public:
  using VDPluginFile::VDPluginFile;
  vorne::Data getContent() override {
    auto content = VDPluginFile::getContent();
    std::reverse(content.begin(), content.end());
    return content;
  }
};

// A subclass that changes nothing about the content.
class NamedFile : public VDPluginFile {
 public:
  using VDPluginFile::VDPluginFile;
};

TEST_F(FileContentTest, DigestIsOfWhatGetContentGives) {
  const auto file = tree.file("f", "abc");
  const auto ofFile = VDSHA256::hash(vorne::Data{'a', 'b', 'c'});
  EXPECT_EQ(VDPluginFile(file).getSHA256(), ofFile);
  EXPECT_EQ(NamedFile(file).getSHA256(), ofFile);
  ReversedFile reversed(file);
  EXPECT_EQ(static_cast<VDPluginFileProtocol&>(reversed).getSHA256(), VDSHA256::hash(vorne::Data{'c', 'b', 'a'}));
  // Errors of the subclass's content are the digest's.
  EXPECT_THROW(ReversedFile(tree.path("gone")).getSHA256(), VDPluginFileError);
}

// A sparse file of `size` bytes.
std::string sparseFile(const TemporaryTree& tree, const std::string& name, off_t size) {
  const auto path = tree.file(name);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(::ftruncate(fd, size), 0);
  ::close(fd);
  return path;
}

TEST_F(FileContentTest, AFileRewrittenAtTheSameSizeIsHashedAgain) {
  // Two writes within one clock tick can leave the same times behind: a file
  // changed this recently is never answered from the run's digest table.
  const auto file = tree.file("rewritten", "first");
  EXPECT_EQ(VDPluginFile(file).getSHA256(), VDSHA256::hash(vorne::Data{'f', 'i', 'r', 's', 't'}));
  tree.file("rewritten", "other");
  EXPECT_EQ(VDPluginFile(file).getSHA256(), VDSHA256::hash(vorne::Data{'o', 't', 'h', 'e', 'r'}));
}

TEST_F(FileContentTest, ContentIsReadUpToTheBoundAndNoFurther) {
  const auto over = sparseFile(tree, "over", static_cast<off_t>(kMaximumContentSize) + 1);
  auto entry = api.getEntry(over)->asFile();
  try {
    entry->getContent();
    FAIL() << "no error";
  } catch (const VDPluginFileError& error) {
    EXPECT_EQ(error.errorCase(), VDPluginFileError::APIError);
    EXPECT_THAT(error.message(), HasSubstr(" is larger than 268435456 bytes"));
  }
  // The digest streams and has no bound.
  EXPECT_EQ(entry->getSHA256().size(), 32u);

  const auto at = sparseFile(tree, "at", static_cast<off_t>(kMaximumContentSize));
  EXPECT_EQ(api.getEntry(at)->asFile()->getContent().size(), kMaximumContentSize);
}

TEST_F(FileContentTest, MimeTypeBeforeVorne11ComesFromTheFileTool) {
  auto file = api.getEntry(tree.file("t.txt", "hello\n"))->asFile();
  const auto fromLibmagic = file->getMimeType();
  files::setVorneVersionForTesting(vorne::OSVersion{10, 15, 0});
  EXPECT_EQ(file->getMimeType(), "text/plain; charset=us-ascii");
  EXPECT_EQ(file->getMimeType(), fromLibmagic);
  files::setVorneVersionForTesting(std::nullopt);
}

}  // namespace
}  // namespace valdrin
