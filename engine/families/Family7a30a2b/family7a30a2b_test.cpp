// Family7a30a2b, made directly (no run creates it), over process lists given
// by the test: which programs it reports, and none in the root run.

#include "engine/families/Family7a30a2b/family7a30a2b.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/core/testing/scripted_family.h"
#include "framework/files/path/testing/temporary_tree.h"

namespace valdrin::engine {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::CapturedReport;

std::string allPatterns() {
  std::string text = "inert program\n";
  for (const auto pattern : Family7a30a2b::kPatterns) text += std::string(pattern) + "\n";
  return text;
}

CapturedReport detection(const std::string& path) { return {path, "detection", "detected", "VORNE.7a30a2b"}; }

TEST(Family7a30a2b, PatternsAndName) {
  // The expected sizes in the order of kPatterns, so a changed or swapped pattern shows up here;
  // "sccp:UUID:", for one, has 10 characters.
  const std::vector<size_t> lengths{21, 22, 30, 10};
  for (size_t i = 0; i < lengths.size(); ++i) EXPECT_EQ(Family7a30a2b::kPatterns[i].size(), lengths[i]);
  const Family7a30a2b real(false);
  EXPECT_EQ(real.familyName(), "VORNE.7a30a2b");
  EXPECT_THAT(real.fileList(), IsEmpty());
}

TEST(Family7a30a2b, ReportsEachMatchingProcessOfAUserRun) {
  valdrin::testing::TemporaryTree tree;
  std::string atLimit = allPatterns();
  // Padding with spaces to exactly 150000 bytes keeps all the patterns in the file, so only its
  // size can rule it out.
  atLimit.resize(Family7a30a2b::kMaxFileSize, ' ');
  std::string belowLimit = atLimit;
  // One byte less, 149999, is the largest size that is still read.
  belowLimit.pop_back();
  std::string threePatterns;
  // Three of the four patterns must not be enough for a report.
  for (size_t i = 0; i < 3; ++i) threePatterns += std::string(Family7a30a2b::kPatterns[i]);
  const std::string infected = tree.file("backdoor", belowLimit);
  // The fifo and "/dev/zero" must neither block the check nor be reported. The infected path
  // stands twice because each process counts on its own.
  const std::vector<std::string> processes{
      tree.file("large", atLimit), tree.file("partial", threePatterns), tree.path("gone"), tree.fifo("fifo"),
      "/dev/zero", "", infected, infected};
  testing::CycleCapture capture;
  Family7a30a2b family(false, [&] { return processes; });
  EXPECT_THAT(family.primaryCheck(), IsEmpty());
  EXPECT_THAT(capture.reports(), ElementsAre(detection(infected), detection(infected)));

  int asked = 0;
  // The counter shows that a root run returns before it even asks for the process list.
  Family7a30a2b rootRun(true, [&] {
    ++asked;
    return processes;
  });
  EXPECT_THAT(rootRun.primaryCheck(), IsEmpty());
  EXPECT_EQ(asked, 0);
}

}  // namespace
}  // namespace valdrin::engine
