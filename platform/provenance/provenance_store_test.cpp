/*
 * Exercises the store against real files in a fresh temporary folder: what is written must be read
 * back unchanged, and files with the wrong owner, mode or type must be refused. Tests that read a
 * store back need root and skip otherwise, because reading demands root ownership.
 */
#include "platform/provenance/provenance_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace vorne::provenance {
namespace {

class ProvenanceStoreTest : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X characters, so the pattern has to be a writable
    // array.
    char pattern[] = "/tmp/provenance-test-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    top_ = pattern;  // 0700, owned by whoever runs the test
    // This folder is not created here, which leaves openForWriting to make it and set its mode.
    folder_ = top_ + "/db";
    path_ = folder_ + "/provenance.sqlite";
  }
  void TearDown() override { std::filesystem::remove_all(top_); }

  // The second identifier is the largest 64-bit value, stored as -1, so it covers the signed
  // conversion in both directions.
  void fill() {
    auto store = ProvenanceStore::openForWriting(path_);
    store->put(7, entry_);
    store->put(18446744073709551615ULL, ProvenanceEntry{"https://max.example/", "b", "t", "s", "c"});
  }

  std::string top_, folder_, path_;
  ProvenanceEntry entry_{"https://example.com/app.dmg", "com.example.app", "TEAM123456", "com.example.app",
                         "0123456789abcdef0123456789abcdef01234567"};
};

TEST_F(ProvenanceStoreTest, AnswersWhatTheFixtureWrote) {
  if (::geteuid() != 0) GTEST_SKIP() << "the store is trusted only when owned by root";
  fill();
  auto store = ProvenanceStore::openForReading(path_);
  ASSERT_NE(store, nullptr);
  EXPECT_EQ(store->find(7), entry_);
  EXPECT_EQ(store->find(18446744073709551615ULL)->url, "https://max.example/");
  EXPECT_EQ(store->find(8), std::nullopt);
}

TEST_F(ProvenanceStoreTest, TextIsStoredAsDataNeverAsStatement) {
  if (::geteuid() != 0) GTEST_SKIP() << "the store is trusted only when owned by root";
  ProvenanceEntry hostile{"x'); DROP TABLE provenance; --", "\"", "'", "%", "\\"};
  ProvenanceStore::openForWriting(path_)->put(1, hostile);
  // Filling the same store afterwards, then finding both entries, shows that the quoted SQL did
  // not drop the table.
  fill();
  auto store = ProvenanceStore::openForReading(path_);
  EXPECT_EQ(store->find(1), hostile);
  EXPECT_EQ(store->find(7), entry_);
}

TEST_F(ProvenanceStoreTest, ReplacingAnEntryKeepsOneRow) {
  if (::geteuid() != 0) GTEST_SKIP() << "the store is trusted only when owned by root";
  fill();
  ProvenanceEntry newer = entry_;
  newer.cdhash = "ff";
  // This opens an existing store for writing, so it also runs the schema statement over a table
  // that has rows.
  ProvenanceStore::openForWriting(path_)->put(7, newer);
  EXPECT_EQ(ProvenanceStore::openForReading(path_)->find(7)->cdhash, "ff");
}

// Starts from a store that is accepted, then spoils one property at a time and restores it before
// the next, so each refusal has a single cause.
TEST_F(ProvenanceStoreTest, StoreOthersCouldHaveWrittenIsNotRead) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to own the store";
  fill();
  ASSERT_TRUE(isTrustedStore(path_));

  ::chmod(path_.c_str(), 0664);
  EXPECT_EQ(ProvenanceStore::openForReading(path_), nullptr) << "group-writable file";
  ::chmod(path_.c_str(), 0644);

  ::chmod(folder_.c_str(), 0777);
  EXPECT_EQ(ProvenanceStore::openForReading(path_), nullptr) << "folder writable by others";
  ::chmod(folder_.c_str(), 0755);

  ASSERT_EQ(::chown(path_.c_str(), 1000, 1000), 0);
  EXPECT_EQ(ProvenanceStore::openForReading(path_), nullptr) << "file of another user";
  ASSERT_EQ(::chown(path_.c_str(), 0, 0), 0);

  // The link points to a store that would be accepted under its own path, so only the link itself
  // can cause the refusal.
  std::string link = folder_ + "/link.sqlite";
  std::filesystem::create_symlink(path_, link);
  EXPECT_EQ(ProvenanceStore::openForReading(link), nullptr) << "symbolic link";

  EXPECT_EQ(ProvenanceStore::openForReading(folder_ + "/missing.sqlite"), nullptr);
  // Opening the store again at the end proves that the restoring steps worked and the earlier
  // refusals were not left over from one another.
  EXPECT_NE(ProvenanceStore::openForReading(path_), nullptr);
}

// Needs no root, since openForWriting does not check ownership. The 0777 mask drops the file-type
// bits before the modes are compared.
TEST_F(ProvenanceStoreTest, WriterMakesRootOnlyWritableFiles) {
  fill();
  struct stat file {}, folder {};
  ASSERT_EQ(::stat(path_.c_str(), &file), 0);
  ASSERT_EQ(::stat(folder_.c_str(), &folder), 0);
  EXPECT_EQ(file.st_mode & 0777, 0644u);
  EXPECT_EQ(folder.st_mode & 0777, 0755u);
}

}  // namespace
}  // namespace vorne::provenance
