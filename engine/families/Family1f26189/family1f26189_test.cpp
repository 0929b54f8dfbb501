// Family1f26189 over jobs laid out in a temporary folder: which jobs and
// programs it queues, in which order, and nothing in the root run.

#include "engine/families/Family1f26189/family1f26189.h"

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

// The family over the jobs of one folder, counting the queries.
class FolderFamily : public Family1f26189 {
 public:
  FolderFamily(bool isRoot, std::string folder) : Family1f26189(isRoot), folder_(std::move(folder)) {}
  int queries = 0;

 protected:
  // Replaces the base query with one over the test's folder, so the family's own filtering runs
  // unchanged and the machine's real jobs stay out of the test.
  PlistStore::Plists jobsWith(const std::vector<std::string>& arguments, const std::vector<std::string>& keys) override {
    ++queries;
    return PlistStore::plists(folder_, arguments, keys);
  }

 private:
  std::string folder_;
};

// Builds content holding every pattern at exactly the given size. The opening text takes 14 bytes
// and the patterns 228, so a size below 242 would cut into the last pattern; the tests use 400 or
// more.
std::string program(size_t size) {
  std::string content = "inert program\n";
  for (const auto& pattern : Family1f26189::patterns()) content.append(pattern.begin(), pattern.end());
  content.resize(size, ' ');
  return content;
}

// Leaving out "RunAtLoad" gives a job that lacks one of the three keys the family asks for.
std::string job(const std::vector<std::string>& arguments, bool runAtLoad = true) {
  Array list;
  for (const auto& argument : arguments) list.emplace_back(argument);
  Dictionary content{{"Label", Value("com.example.job")}, {"ProgramArguments", Value(list)}};
  if (runAtLoad) content.emplace("RunAtLoad", Value(true));
  return vorne::writeXmlPropertyList(Value(content));
}

// Works for both kinds of removal, as an AgentRemoval also casts to FileRemoval. A failed cast
// gives an empty list, so the caller's expectation fails instead of a null pointer being followed.
std::vector<std::string> paths(const std::shared_ptr<Remediation>& remediation) {
  const auto removal = std::dynamic_pointer_cast<FileRemoval>(remediation);
  return removal ? removal->filePathList() : std::vector<std::string>{};
}

TEST(Family1f26189, PatternLengthsAndName) {
  // The lengths follow the table's order and count the NUL bytes, so a pattern cut at its first
  // NUL fails here.
  const std::vector<size_t> lengths{4, 35, 8, 7, 7, 116, 51};
  ASSERT_EQ(Family1f26189::patterns().size(), lengths.size());
  for (size_t i = 0; i < lengths.size(); ++i) EXPECT_EQ(Family1f26189::patterns()[i].size(), lengths[i]) << i;
  const Family1f26189 real(false);
  EXPECT_EQ(real.familyName(), "VORNE.1f26189");
  EXPECT_THAT(real.fileList(), IsEmpty());
  EXPECT_THAT(real.fileHistory, IsEmpty());
}

TEST(Family1f26189, QueuesTheProgramThenTheJob) {
  valdrin::testing::TemporaryTree tree;
  // The two sizes sit on either side of the limit: 999,999 bytes must match and 1,000,000 must
  // not.
  const std::string infected = tree.file("programs/infected", program(Family1f26189::kMaxProgramSize - 1));
  const std::string large = tree.file("programs/large", program(Family1f26189::kMaxProgramSize));
  std::string partialContent = program(400);
  // Changes one byte of the first pattern and keeps the size at 400, so six of the seven patterns
  // remain and only the missing one can explain the rejection.
  partialContent.replace(partialContent.find("1sys"), 4, "2sys");
  const std::string partial = tree.file("programs/partial", partialContent);
  // The jobs from here to g-device each break one condition and must leave no trace in the result;
  // several name the infected program itself, so the job's shape alone decides.
  tree.file("jobs/a-two.plist", job({infected, "-x"}));
  tree.file("jobs/b-large.plist", job({large}));
  tree.file("jobs/c-partial.plist", job({partial}));
  tree.file("jobs/d-missing.plist", job({tree.path("programs/gone")}));
  tree.file("jobs/e-fifo.plist", job({tree.fifo("programs/fifo")}));
  tree.file("jobs/f-not-at-load.plist", job({infected}, false));
  tree.file("jobs/g-device.plist", job({"/dev/zero"}));
  const std::string first = tree.file("jobs/h-match.plist", job({infected}));
  const std::string second = tree.file("jobs/i-match.plist", job({infected}));

  FolderFamily family(false, tree.path("jobs"));
  const auto result = family.secondaryCheck();
  ASSERT_EQ(result.size(), 2u);
  // A cast to FileRemoval would succeed for either entry, so the order is told by which one is an
  // AgentRemoval.
  EXPECT_EQ(std::dynamic_pointer_cast<AgentRemoval>(result[0]), nullptr) << "the program goes first";
  EXPECT_NE(std::dynamic_pointer_cast<AgentRemoval>(result[1]), nullptr);
  // Both matching jobs name the same program, yet its path is listed once, while each job keeps
  // its own entry.
  EXPECT_THAT(paths(result[0]), ElementsAre(infected));
  EXPECT_THAT(paths(result[1]), ElementsAre(first, second));
}

TEST(Family1f26189, NothingInTheRootRunOrWithoutAMatch) {
  valdrin::testing::TemporaryTree tree;
  tree.file("jobs/match.plist", job({tree.file("programs/infected", program(400))}));
  FolderFamily rootRun(true, tree.path("jobs"));
  EXPECT_THAT(rootRun.secondaryCheck(), IsEmpty());
  // No query at all shows that the root run stops before looking at jobs, not that it looked and
  // found nothing.
  EXPECT_EQ(rootRun.queries, 0);

  FolderFamily clean(false, tree.folder("empty"));
  EXPECT_THAT(clean.secondaryCheck(), IsEmpty());
}

}  // namespace
}  // namespace valdrin::engine
