// The daemon's service and the query's client over a private Qrel
// namespace: the query takes the index's answer, and walks when the index
// declines or does not answer.
#include "platform/metadatasearch/daemon/index_service.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/metadatasearch/index_client.h"
#include "platform/qrel/testing/test_support.h"

namespace vorne::metadata {
namespace {

using ::testing::ElementsAre;

// Indexes a temporary folder holding a/old.txt and a link to a, without a change feed, and adds
// a/new.txt afterwards. The index then knows only old.txt while a walk finds both, so the paths a
// search returns tell which of the two answered.
class IndexServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "vorne-index-service-XXXXXX").string();
    // The X's are replaced in place, so the pattern holds the real folder name afterwards.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root = pattern;
    std::filesystem::create_directories(root + "/a");
    std::ofstream(root + "/a/old.txt") << "o";
    std::filesystem::create_directory_symlink(root + "/a", root + "/link");
    // A snapshot: what it answers differs from what a walk finds now.
    index = std::make_shared<MetadataIndex>(root, ExclusionList{}, nullptr);
    index->build();
    std::ofstream(root + "/a/new.txt") << "n";
    listener = qrel::Listener::forService(kIndexServiceName, configuration());
    listener->setDelegate(std::make_shared<IndexService>(index));
    listener->resume();
  }
  void TearDown() override {
    // The pointer is null after the test that takes the listener down itself.
    if (listener) listener->invalidate();
    std::filesystem::remove_all(root);
  }

  qrel::Configuration configuration() const { return {namespaces.roots(), nullptr}; }

  // Runs one query to its end and returns the paths it found. The observer fulfils a promise on
  // this stack frame, so waiting for it both keeps the promise alive and holds back the reading of
  // results.
  std::vector<std::string> search(const std::string& format, Array scopes) {
    auto query = MetadataQuery::create(std::make_shared<IndexClient>(configuration(), 0));
    query->setPredicate(Predicate::compile(format));
    query->setSearchScopes(std::move(scopes));
    std::promise<void> finished;
    query->addDidFinishGatheringObserver([&](MetadataQuery&) { finished.set_value(); });
    EXPECT_TRUE(query->start());
    finished.get_future().wait();
    std::vector<std::string> paths;
    for (const auto& item : query->results()) paths.push_back(*item.valueForAttribute(kItemPath).asString());
    return paths;
  }

  qrel::testing::TemporaryNamespaces namespaces;
  std::string root;
  std::shared_ptr<MetadataIndex> index;
  std::shared_ptr<qrel::Listener> listener;
};

TEST_F(IndexServiceTest, TheQueryTakesTheIndexAnswer) {
  // The computer scope stands for the index's own root, here the temporary folder, and new.txt is
  // missing because it came after the build.
  EXPECT_THAT(search("kVKItemPath ENDSWITH '.txt'", {Value(kQueryScopeComputer)}), ElementsAre(root + "/a/old.txt"));
}

TEST_F(IndexServiceTest, TheQueryWalksWhatTheIndexDeclines) {
  // The index holds the link as a link and not as a folder, so it cannot resolve this scope. The
  // walk follows it and finds both files.
  EXPECT_THAT(search("kVKItemPath ENDSWITH '.txt'", {Value(root + "/link")}),
              ElementsAre(root + "/link/new.txt", root + "/link/old.txt"));
  // A date cannot travel as exact text: the query walks.
  const Value since[] = {Value(Date{})};
  EXPECT_FALSE(IndexClient(configuration(), 0)
                   .gather(Predicate::compile("kVKItemFSContentChangeDate > %@", since), {Value(root)},
                           kDefaultTimeLimit));
}

TEST_F(IndexServiceTest, TheQueryWalksWhenNoIndexAnswers) {
  listener->invalidate();
  listener.reset();
  // The new file in the result shows that a walk answered, since the index never took it in.
  EXPECT_THAT(search("kVKItemPath ENDSWITH '.txt'", {Value(root)}), ElementsAre(root + "/a/new.txt", root + "/a/old.txt"));
}

}  // namespace
}  // namespace vorne::metadata
