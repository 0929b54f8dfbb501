// Hex text and digests: the published vectors, files around the chunk size,
// and files that must not be read.

#include "engine/utilities/hashes/hashes.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "framework/files/path/testing/temporary_tree.h"

namespace valdrin::engine {
namespace {

// Both digests are reused across the text, byte and file overloads, so a mismatch in one overload
// points at that path and not at the hash itself.
constexpr const char* kEmptyDigest = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
constexpr const char* kAbcDigest = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

class FileDigestTest : public ::testing::Test {
 protected:
  // The iterator-range constructor keeps zero bytes, which the generated contents below have from
  // their first byte on.
  std::string write(const std::string& name, const vorne::Data& bytes) {
    return tree_.file(name, std::string(bytes.begin(), bytes.end()));
  }
  // The path is wrapped in a FileURL to select the file overload; a bare string converts to
  // string_view, which would hash the path's own text.
  static std::optional<std::string> digestOf(const std::string& path) { return sha256Hex(vorne::FileURL(path)); }

  valdrin::testing::TemporaryTree tree_;
};

TEST(HexString, BytesInOrderLowercase) {
  EXPECT_EQ(hexString({0x0A, 0xFF}), "0aff");
  EXPECT_EQ(hexString({}), "");
}

TEST(Sha256Hex, PublishedVectorsForTextAndBytes) {
  EXPECT_EQ(sha256Hex(""), kEmptyDigest);
  EXPECT_EQ(sha256Hex("abc"), kAbcDigest);
  EXPECT_EQ(sha256Hex(vorne::Data{'a', 'b', 'c'}), kAbcDigest);
  EXPECT_EQ(sha256Hex(vorne::Data{}), kEmptyDigest);
  // In UTF-8 the two non-ASCII letters take two bytes each, so the five letters are seven bytes;
  // both overloads must see the same seven.
  const std::string text = "Grüße";
  EXPECT_EQ(sha256Hex(vorne::Data(text.begin(), text.end())), sha256Hex(text));
}

TEST(Sha256HexDeathTest, SizeAtTheThirtyTwoBitLimitAborts) {
  // The size is checked before any byte is touched.
  static const char byte = 0;
  // The view claims 4,294,967,295 bytes, the smallest refused length, over one real byte.
  EXPECT_DEATH(sha256Hex(std::string_view(&byte, 0xFFFFFFFFu)), "must be below the largest 32-bit unsigned value");
}

TEST_F(FileDigestTest, FilesAroundTheChunkSize) {
  for (const std::size_t size : {std::size_t{0}, std::size_t{1}, kFileDigestChunkSize, kFileDigestChunkSize + 1,
                                 3 * kFileDigestChunkSize + 7}) {
    vorne::Data bytes(size);
    // Since i * 31 repeats every 256 bytes, it alone would make all full chunks identical and hide
    // a skipped or swapped one. With i / 251 added, the second chunk starts with 20 (262144 / 251
    // = 1044, modulo 256) where the first starts with 0.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 31 + i / 251);
    const auto path = write("file-" + std::to_string(size), bytes);
    EXPECT_EQ(digestOf(path), sha256Hex(bytes)) << size;
  }
  EXPECT_EQ(digestOf(write("empty", {})), kEmptyDigest);
}

TEST_F(FileDigestTest, NothingForWhatCannotBeReadAsARegularFile) {
  EXPECT_EQ(digestOf(tree_.path("missing")), std::nullopt);
  EXPECT_EQ(digestOf(tree_.root()), std::nullopt);
  // This device never reports an end of file, so hashing it would not finish.
  EXPECT_EQ(digestOf("/dev/zero"), std::nullopt);
  // A FIFO without a writer would block an ordinary open and read for ever.
  EXPECT_EQ(digestOf(tree_.fifo("fifo")), std::nullopt);
  EXPECT_EQ(digestOf(tree_.socket("socket")), std::nullopt);

  // Root passes permission checks, so mode 0 stops the open only for other users.
  if (::geteuid() != 0) {
    const auto locked = write("locked", {1, 2, 3});
    ::chmod(locked.c_str(), 0);
    EXPECT_EQ(digestOf(locked), std::nullopt);
  }
}

}  // namespace
}  // namespace valdrin::engine
