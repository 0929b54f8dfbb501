// The job-plist queries over folders read afresh, in a temporary folder: what
// loads, what matches, and how paths are spelt. The cached domains need the
// machine's fixed folders and are tested in a Vorne machine
// (engine/utilities/removal/removal_machine_test.cpp).

#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "framework/files/path/testing/temporary_tree.h"
#include "engine/utilities/plist_store/plist_store.h"
#include "platform/values/plist_io.h"

namespace valdrin::engine {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;
namespace fs = std::filesystem;

// Keeps the last path component only, so "sub/nested.plist" appears as "nested.plist" in the
// expectations.
std::vector<std::string> namesOf(const PlistStore::Plists& plists) {
  std::vector<std::string> names;
  for (const auto& plist : plists) names.push_back(fs::path(plist->plistPath()).filename());
  return names;
}

// Lays out nine files anew for each test, covering the ways a job can load, match or be skipped. A
// file added here changes the expected lists of the tests below.
class PlistStoreQueries : public ::testing::Test {
 protected:
  void SetUp() override {
    agents_ = root_ + "/LaunchAgents";
    // Makes agents_ as well. It has to come before the first job() call, because an ofstream does
    // not create folders and would drop the text without an error.
    fs::create_directories(agents_ + "/sub");
    job("program-only.plist", {{"Program", "/bin/evil"}, {"RunAtLoad", true}});
    job("arguments.plist", {{"ProgramArguments", vorne::Array{"/bin/evil", "--daemon"}}, {"KeepAlive", false}});
    job("empty-arguments.plist", {{"ProgramArguments", vorne::Array{}}, {"RunAtLoad", true}});
    job("number-argument.plist", {{"ProgramArguments", vorne::Array{"/bin/evil", 7}}});
    job("number-with-program.plist", {{"ProgramArguments", vorne::Array{"/bin/evil", 7}}, {"Program", "/bin/fallback"}});
    job("sub/nested.plist", {{"ProgramArguments", vorne::Array{"/bin/other"}}, {"RunAtLoad", false}});
    job("no-suffix", {{"ProgramArguments", vorne::Array{"/bin/evil"}}, {"RunAtLoad", true}});
    vorne::Dictionary big{{"ProgramArguments", vorne::Array{"/bin/evil"}}, {"RunAtLoad", true}};
    // The padding alone is 20 * 1024 = 20480 bytes, enough to pass the default size limit; without
    // it this job would load and match like "no-suffix".
    big["Padding"] = std::string(20 * 1024, 'p');
    job("big.plist", big);
    std::ofstream(agents_ + "/garbage.plist") << "garbage";
  }

  void job(const std::string& name, const vorne::Dictionary& content) const {
    std::ofstream(agents_ + "/" + name) << vorne::writeXmlPropertyList(content);
  }

  // Declared before root_, which is initialised from it: members are initialised in the order of
  // their declaration.
  valdrin::testing::TemporaryTree tree_;
  const std::string root_ = tree_.root();
  std::string agents_;
};

TEST_F(PlistStoreQueries, EveryReadableDictionaryUnderTheLimitLoadsWhateverItsName) {
  const auto loaded = PlistStore::loadPlists({agents_, root_ + "/missing"});
  // Seven of the nine files: the oversized "big.plist" and the unparsable "garbage.plist" drop
  // out. Loading does not look at the arguments, so "empty-arguments.plist" and
  // "number-argument.plist" are here although no query below returns them.
  EXPECT_THAT(namesOf(loaded), UnorderedElementsAre("program-only.plist", "arguments.plist", "empty-arguments.plist",
                                                    "number-argument.plist", "number-with-program.plist", "nested.plist",
                                                    "no-suffix"));
  for (const auto& plist : loaded) EXPECT_EQ(plist->plistPath().find("//"), std::string::npos) << plist->plistPath();
  // A folder given with a trailing slash spells its files with one slash too.
  const auto slashed = PlistStore::loadPlists({agents_ + "/"});
  ASSERT_EQ(slashed.size(), loaded.size());
  for (const auto& plist : slashed) EXPECT_EQ(plist->plistPath().find("//"), std::string::npos) << plist->plistPath();
  EXPECT_THAT(PlistStore::loadPlists({root_ + "/missing"}), IsEmpty());
}

TEST_F(PlistStoreQueries, AQueryAsksForEveryArgumentAndEveryKey) {
  // The array ["/bin/evil", 7] is not all text, so "number-with-program.plist" answers to its
  // "Program", "/bin/fallback", and not to "/bin/evil". The query with "--daemon" twice still
  // finds "arguments.plist", which holds it once, as presence is all that counts. Arguments and
  // keys compare case-sensitively.
  const struct {
    std::vector<std::string> arguments, keys;
    std::vector<std::string> found;
  } cases[] = {
      {{"/bin/evil"}, {"RunAtLoad"}, {"no-suffix", "program-only.plist"}},
      // A number among the arguments: the job counts by its "Program", or not at all.
      {{"/bin/evil"}, {}, {"arguments.plist", "no-suffix", "program-only.plist"}},
      {{"/bin/fallback"}, {}, {"number-with-program.plist"}},
      {{}, {}, {"arguments.plist", "nested.plist", "no-suffix", "number-with-program.plist", "program-only.plist"}},
      {{"/bin/evil", "--daemon"}, {"KeepAlive"}, {"arguments.plist"}},
      {{"--daemon", "/bin/evil", "--daemon"}, {}, {"arguments.plist"}},
      {{"/bin/evil"}, {"RunAtLoad", "KeepAlive"}, {}},
      {{"/BIN/EVIL"}, {}, {}},
      {{}, {"runatload"}, {}},
  };
  for (const auto& c : cases) {
    auto names = namesOf(PlistStore::plists(agents_, c.arguments, c.keys));
    // The expected lists are written in sorted order, while the order of a folder walk is not part
    // of what is tested.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, c.found) << ::testing::PrintToString(c.arguments) << " " << ::testing::PrintToString(c.keys);
  }
  EXPECT_THAT(PlistStore::plists(root_ + "/missing", {}, {}), IsEmpty());
}

TEST(PlistStoreFolders, AreTheServioFoldersOfEachDomain) {
  EXPECT_THAT(PlistStore::userDirectories(), ElementsAre("~/Library/LaunchAgents"));
  // The trailing slash of the second folder belongs to the text; loadPlists adds one just where it
  // is missing.
  EXPECT_THAT(PlistStore::systemDirectories(), ElementsAre("/Library/LaunchDaemons", "/Library/LaunchAgents/"));
}

}  // namespace
}  // namespace valdrin::engine
