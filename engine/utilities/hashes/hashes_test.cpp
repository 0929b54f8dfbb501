// Hex text and digests: the published vectors, files around the chunk size,
// and files that must not be read.

#include "engine/utilities/hashes/hashes.h"

#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "framework/runtime/utilities/sha256.h"
#include "platform/posix/unique_fd.h"

namespace valdrin::engine {
namespace {

constexpr const char* kEmptyDigest = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
constexpr const char* kAbcDigest = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

class FileDigestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/engine-hashes-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::filesystem::path write(const std::string& name, const vorne::Data& bytes) {
    const auto path = dir_ / name;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                               static_cast<std::streamsize>(bytes.size()));
    return path;
  }
  static std::optional<std::string> digestOf(const std::filesystem::path& path) {
    return sha256Hex(vorne::FileURL(path.string()));
  }

  std::filesystem::path dir_;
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
  const std::string text = "Grüße";
  EXPECT_EQ(sha256Hex(vorne::Data(text.begin(), text.end())), sha256Hex(text));
}

TEST(Sha256HexDeathTest, SizeAtTheThirtyTwoBitLimitAborts) {
  // The size is checked before any byte is touched.
  static const char byte = 0;
  EXPECT_DEATH(sha256Hex(std::string_view(&byte, 0xFFFFFFFFu)), "must be below the largest 32-bit unsigned value");
}

TEST_F(FileDigestTest, FilesAroundTheChunkSize) {
  for (const std::size_t size : {std::size_t{0}, std::size_t{1}, kFileDigestChunkSize, kFileDigestChunkSize + 1,
                                 3 * kFileDigestChunkSize + 7}) {
    vorne::Data bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 31 + i / 251);
    const auto path = write("file-" + std::to_string(size), bytes);
    EXPECT_EQ(digestOf(path), sha256Hex(bytes)) << size;
  }
  EXPECT_EQ(digestOf(write("empty", {})), kEmptyDigest);
}

TEST_F(FileDigestTest, NothingForWhatCannotBeReadAsARegularFile) {
  EXPECT_EQ(digestOf(dir_ / "missing"), std::nullopt);
  EXPECT_EQ(digestOf(dir_), std::nullopt);
  EXPECT_EQ(digestOf("/dev/zero"), std::nullopt);

  // A FIFO without a writer would block an ordinary open and read for ever.
  const auto fifo = dir_ / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(digestOf(fifo), std::nullopt);

  const auto socketPath = dir_ / "socket";
  vorne::UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
  ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener.get(), 1), 0);
  EXPECT_EQ(digestOf(socketPath), std::nullopt);

  if (::geteuid() != 0) {
    const auto locked = write("locked", {1, 2, 3});
    ::chmod(locked.c_str(), 0);
    EXPECT_EQ(digestOf(locked), std::nullopt);
  }
}

}  // namespace
}  // namespace valdrin::engine
