// Queries over a tree in the host's temporary folder (directory scopes); the
// computer scope is tested in a Vorne machine by the file API.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/metadatasearch/metadata_query.h"

namespace vorne::metadata {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Each test gets a fresh tree in a folder of its own, and run() turns one query into the list of
// paths it found. app.vpak lies in three places: a/deep, b and outside. b/link leads to outside,
// so a walk of b that followed links would show itself by an extra b/link/app.vpak.
class MetadataQueryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp() fills in the X's in place, so after the call the string holds the name of the new
    // folder.
    std::string pattern = (std::filesystem::temp_directory_path() / "vorne-vaskern-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root = pattern;
    std::filesystem::create_directories(root + "/b/Tool.app/Contents");
    std::filesystem::create_directories(root + "/a/deep");
    std::ofstream(root + "/a/deep/app.vpak") << "x";
    std::ofstream(root + "/b/app.vpak") << "y";
    std::ofstream(root + "/b/notes.txt") << "z";
    std::filesystem::create_directories(root + "/outside");
    std::ofstream(root + "/outside/app.vpak") << "o";
    std::filesystem::create_directory_symlink(root + "/outside", root + "/b/link");
  }
  void TearDown() override { std::filesystem::remove_all(root); }

  std::vector<std::string> run(const std::string& format, Array scopes, std::chrono::milliseconds limit = kDefaultTimeLimit) {
    auto query = MetadataQuery::create();
    query->setPredicate(Predicate::compile(format));
    query->setSearchScopes(std::move(scopes));
    query->setTimeLimit(limit);
    std::promise<void> finished;
    // Added before start(), since gathering may end before start() returns. The promise is
    // captured by reference and stays alive because run() waits for it. The stop() inside checks
    // that stopping a query which is already finishing is accepted.
    query->addDidFinishGatheringObserver([&](MetadataQuery& q) {
      q.stop();
      finished.set_value();
    });
    EXPECT_TRUE(query->start());
    finished.get_future().wait();
    std::vector<std::string> paths;
    for (const auto& item : query->results()) paths.push_back(*item.valueForAttribute(kItemPath).asString());
    return paths;
  }

  std::string root;
};

TEST_F(MetadataQueryTest, ByNameInByteOrderWithoutFollowingLinks) {
  EXPECT_THAT(run("kVKItemFSName == 'app.vpak'", {Value(root + "/a"), Value(root + "/b")}),
              ElementsAre(root + "/a/deep/app.vpak", root + "/b/app.vpak"));
}

TEST_F(MetadataQueryTest, ByContentTypeAndOwner) {
  const auto uid = std::to_string(::geteuid());
  EXPECT_THAT(run("kVKItemContentType == 'com.orvel.application-bundle' AND kVKItemFSOwnerUserID == " + uid,
                  {Value(root)}),
              ElementsAre(root + "/b/Tool.app"));
  EXPECT_THAT(run("kVKItemContentType == 'public.symlink'", {Value(root)}), ElementsAre(root + "/b/link"));
}

TEST_F(MetadataQueryTest, OverlappingScopesReportOnceAndOddScopesAreIgnored) {
  // notes.txt is reached from both folders yet listed once, and the trailing slash of the second
  // scope leaves no double slash in its path.
  EXPECT_THAT(run("kVKItemPath LIKE '*.txt'", {Value(root), Value(root + "/b/"), Value(7), Value("relative")}),
              ElementsAre(root + "/b/notes.txt"));
}

TEST_F(MetadataQueryTest, UnevaluablePredicateMatchesNothing) {
  EXPECT_THAT(run("kVKItemFSName.inner == 'x'", {Value(root)}), IsEmpty());
}

TEST_F(MetadataQueryTest, TimeLimitEndsGathering) {
  for (int i = 0; i < 200; ++i) std::ofstream(root + "/a/f" + std::to_string(i) + ".txt") << i;
  // More than 200 items match, so a result below 64 shows that the walk was cut short. The bound
  // is not zero, which leaves room for items kept before the time is looked at.
  EXPECT_THAT(run("TRUEPREDICATE", {Value(root)}, std::chrono::milliseconds(0)).size(), ::testing::Lt(64u));
}

TEST(MetadataQuery, StartNeedsAPredicateAndHappensOnce) {
  auto query = MetadataQuery::create();
  // A refused start does not use up the query: it still starts once a predicate is set.
  EXPECT_FALSE(query->start());
  query->setPredicate(Predicate::falsePredicate());
  EXPECT_TRUE(query->start());
  EXPECT_FALSE(query->start());
}

TEST(MetadataQuery, QueryText) {
  EXPECT_TRUE(predicateFromQueryText("kVKItemFSName == 'a'"));
  EXPECT_FALSE(predicateFromQueryText("kVKItemFSName == "));
}

TEST(MetadataContentType, Table) {
  EXPECT_EQ(contentTypeFor("X.APP", S_IFDIR), "com.orvel.application-bundle");
  EXPECT_EQ(contentTypeFor("plain", S_IFDIR), "public.folder");
  EXPECT_EQ(contentTypeFor("a.vpak", S_IFREG), "com.orvel.vpak-archive");
  // A leading dot does not begin an extension; in the next check the kind of item outweighs the
  // extension.
  EXPECT_EQ(contentTypeFor(".txt", S_IFREG), "public.data");
  EXPECT_EQ(contentTypeFor("a.txt", S_IFIFO), "public.item");
}

}  // namespace
}  // namespace vorne::metadata
