// Family5cb2646 over jobs laid out in a temporary folder: which jobs and
// scripts it queues, the marker files, and which of those it may list.

#include "engine/families/Family5cb2646/family5cb2646.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/core/remediation/remediation.h"
#include "framework/files/path/testing/temporary_tree.h"
#include "platform/values/plist_io.h"

namespace valdrin::engine {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using vorne::Array;
using vorne::Dictionary;
using vorne::Value;

// Replaces the job lookup with one over a given folder, leaving secondaryCheck itself as it is in
// use.
class FolderFamily : public Family5cb2646 {
 public:
  FolderFamily(bool isRoot, std::string folder) : Family5cb2646(isRoot), folder_(std::move(folder)) {}

 protected:
  PlistStore::Plists jobsWith(const std::vector<std::string>& arguments, const std::vector<std::string>& keys) override {
    return PlistStore::plists(folder_, arguments, keys);
  }

 private:
  std::string folder_;
};

// A script carrying the four fragments, padded to `size` bytes.
std::string script(size_t size) {
  std::string content;
  for (const auto& pattern : Family5cb2646::patterns()) {
    content.append(pattern.begin(), pattern.end());
    content += "\n";
  }
  // Resizing cuts as well as pads. The fragments and their newlines take 11 + 7 + 68 + 37 + 4 =
  // 127 bytes, so a smaller `size` would start to cut them off; the tests use 200 and more.
  content.resize(size, '#');
  return content;
}

// A missing label or an empty argument list leaves its key out, so a job can name its script
// through "Program" alone.
std::string job(const std::optional<std::string>& label, const std::string& program,
                const std::vector<std::string>& arguments = {}) {
  Dictionary content{{"Program", Value(program)}};
  if (label) content.emplace("Label", Value(*label));
  if (!arguments.empty()) {
    Array list;
    for (const auto& argument : arguments) list.emplace_back(argument);
    content.emplace("ProgramArguments", Value(list));
  }
  return vorne::writeXmlPropertyList(Value(content));
}

// Works for both removals, as an AgentRemoval is a FileRemoval too; anything else gives an empty
// list, which fails the comparison instead of crashing.
std::vector<std::string> paths(const std::shared_ptr<Remediation>& remediation) {
  const auto removal = std::dynamic_pointer_cast<FileRemoval>(remediation);
  return removal ? removal->filePathList() : std::vector<std::string>{};
}

TEST(Family5cb2646, PatternLengthsAndName) {
  // Written out by hand, because script() builds its content from the same table and would hide a
  // changed pattern.
  const std::vector<size_t> lengths{11, 7, 68, 37};
  ASSERT_EQ(Family5cb2646::patterns().size(), lengths.size());
  for (size_t i = 0; i < lengths.size(); ++i) EXPECT_EQ(Family5cb2646::patterns()[i].size(), lengths[i]) << i;
  EXPECT_EQ(Family5cb2646::patterns()[3].back(), '\'');
  for (bool isRoot : {true, false}) EXPECT_EQ(Family5cb2646(isRoot).familyName(), "UVQ.5cb2646");
}

// The decoys sort before the two real jobs, and each breaks one condition, so the scan must pass
// them all and still queue both matches in order.
TEST(Family5cb2646, QueuesTheJobThenItsScriptAndTheMarkerFiles) {
  valdrin::testing::TemporaryTree tree;
  // 399 bytes is the largest script that matches; limit.sh below has 400 and does not.
  const std::string first = tree.file("scripts/first.sh", script(Family5cb2646::kMaxScriptSize - 1));
  const std::string second = tree.file("scripts/second.sh", script(200));
  const std::string atLimit = tree.file("scripts/limit.sh", script(Family5cb2646::kMaxScriptSize));
  const std::string upper = tree.file("scripts/upper.SH", script(200));
  std::string threeContent = script(200);
  // Swaps seven bytes for seven, so the size stays at 200 and the missing pattern is the sole
  // reason for the rejection.
  threeContent.replace(threeContent.find("sleep 5"), 7, "sleep 6");
  const std::string three = tree.file("scripts/three.sh", threeContent);
  // The script itself would match; the second argument is what rules the job out.
  tree.file("jobs/a-two-arguments.plist", job("com.startup", first, {first, "-x"}));
  tree.file("jobs/b-upper.plist", job("com.startup", upper));
  tree.file("jobs/c-limit.plist", job("com.startup", atLimit));
  tree.file("jobs/d-no-label.plist", job(std::nullopt, first));
  tree.file("jobs/e-other-label.plist", job("com.Startup", first));
  tree.file("jobs/f-three.plist", job("com.startup", three));
  // A FIFO with the right suffix must be turned down without the check hanging on it.
  tree.file("jobs/g-fifo.plist", job("com.startup", tree.fifo("scripts/fifo.sh")));
  const std::string firstJob = tree.file("jobs/h-first.plist", job("com.startup", first));
  // "Program" is empty here and the script comes from the arguments, the opposite of
  // h-first.plist.
  const std::string secondJob = tree.file("jobs/i-second.plist", job("com.startup", "", {second}));

  // Root and user runs must give the same result over the same folder.
  for (bool isRoot : {true, false}) {
    FolderFamily family(isRoot, tree.path("jobs"));
    const auto result = family.secondaryCheck();
    ASSERT_EQ(result.size(), 2u);
    EXPECT_NE(std::dynamic_pointer_cast<AgentRemoval>(result[0]), nullptr) << "the job goes first";
    EXPECT_EQ(std::dynamic_pointer_cast<AgentRemoval>(result[1]), nullptr);
    // The cast in paths() also accepts the AgentRemoval, so the plists can be read the same way as
    // the files.
    EXPECT_THAT(paths(result[0]), ElementsAre(firstJob, secondJob));
    // Nothing sits at the marker paths on this host, and they are listed anyway, once each.
    EXPECT_THAT(paths(result[1]), ElementsAre(first, Family5cb2646::kMarkerFiles[0], Family5cb2646::kMarkerFiles[1],
                                              second));
  }
  // An empty folder gives an empty list, not two empty removals.
  FolderFamily clean(true, tree.folder("empty"));
  EXPECT_THAT(clean.secondaryCheck(), IsEmpty());
}

// What root may delete at a marker file's name in a folder everyone writes.
TEST(Family5cb2646, MarkerFilesOnlyWhenNothingAFileOrALinkIsThere) {
  valdrin::testing::TemporaryTree tree;
  struct Case {
    const char* name;
    std::string path;
    bool listed;
  };
  // Links are judged as links, so their target does not matter, whether a system file, a folder or
  // nothing. The last row fails with ENOTDIR, not ENOENT, and so does not count as absent.
  const std::vector<Case> cases{
      {"nothing", tree.path("absent"), true},
      {"a regular file", tree.file("file", "x"), true},
      {"a link to a system file", tree.link("to-file", "/etc/passwd"), true},
      {"a link to a folder", tree.link("to-folder", "/etc"), true},
      {"a dangling link", tree.link("dangling", tree.path("nowhere")), true},
      {"a folder", tree.folder("folder"), false},
      {"a FIFO", tree.fifo("fifo"), false},
      {"below a file", tree.file("plain", "x") + "/below", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Family5cb2646::mayListMarkerFile(c.path), c.listed);
  }
}

}  // namespace
}  // namespace valdrin::engine
