// Family4c17832's reports over jobs laid out in a temporary folder.
#include "engine/families/Family4c17832/family_4c17832.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/core/testing/scripted_family.h"
#include "framework/files/path/testing/temporary_tree.h"
#include "platform/values/plist_io.h"

namespace valdrin::engine {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::CapturedReport;
using vorne::Array;
using vorne::Dictionary;
using vorne::Value;

// Puts the markers after ordinary text, so a match cannot depend on where the file starts.
std::string allMarkers() {
  std::string text = "inert program\n";
  for (const auto marker : Family4c17832::kMarkers) text += std::string(marker) + "\n";
  return text;
}

std::string job(const std::string& label, const std::vector<std::string>& arguments) {
  Array list;
  for (const auto& argument : arguments) list.emplace_back(argument);
  return vorne::writeXmlPropertyList(Value(Dictionary{{"Label", Value(label)}, {"ProgramArguments", Value(list)}}));
}

CapturedReport detection(const std::string& path) { return {path, "detection", "detected", "UVQ.4c17832"}; }

// Jobs go in "jobs" and programs in a folder whose name satisfies the path check; capture_
// collects what secondaryCheck reports.
class Family4c17832Test : public ::testing::Test {
 protected:
  // Copies addition_ at the time of the call, so a test that changes the path must do so before
  // calling this.
  Family4c17832 family(bool isRoot = false) {
    const std::string jobs = tree_.folder("jobs");
    return Family4c17832(
        isRoot,
        [jobs](const std::vector<std::string>& arguments, const std::vector<std::string>& keys) {
          return PlistStore::plists(jobs, arguments, keys);
        },
        addition_);
  }
  std::string program(const std::string& name, const std::string& content) {
    // The folder name supplies the "com.orvel" that the family looks for in the program path; a
    // program laid elsewhere is rejected whatever it contains.
    return tree_.file("com.orvel.keys/" + name, content);
  }
  std::string plist(const std::string& name, const std::string& content) {
    return tree_.file("jobs/" + name, content);
  }

  valdrin::testing::TemporaryTree tree_;
  // Must stay below tree_, since members are initialised in declaration order and this one creates
  // its file in the tree.
  std::string addition_ = tree_.file("Script32.osax", "addition");
  testing::CycleCapture capture_;
};

TEST_F(Family4c17832Test, MarkersAndNames) {
  // The lengths are written out by hand, because the other tests take the markers from the table
  // itself and would follow a typing error in it.
  const std::vector<std::pair<std::string_view, size_t>> lengths{{Family4c17832::kMarkers[0], 23},
                                                                  {Family4c17832::kMarkers[1], 27},
                                                                  {Family4c17832::kMarkers[2], 29},
                                                                  {Family4c17832::kMarkers[3], 33}};
  for (const auto& [marker, length] : lengths) EXPECT_EQ(marker.size(), length) << marker;
  const Family4c17832 real(false);
  EXPECT_EQ(real.familyName(), "UVQ.4c17832");
  EXPECT_THAT(real.fileList(), IsEmpty());
  EXPECT_THAT(real.agentList(), IsEmpty());
}

// Each decoy misses in one respect: the label's case, a second argument, the fourth marker, the
// program's folder, or the program file itself. The match sorts last, so the scan has to get past
// all of them.
TEST_F(Family4c17832Test, OnlyTheExactJobIsReported) {
  const std::string infected = program("keys", allMarkers());
  std::string threeMarkers = "inert\n";
  for (size_t i = 0; i < 3; ++i) threeMarkers += std::string(Family4c17832::kMarkers[i]);
  const std::string partial = program("partial", threeMarkers);
  const std::string elsewhere = tree_.file("other/keys", allMarkers());
  plist("a-capital.plist", job("Unknown", {infected}));
  plist("b-two.plist", job("unknown", {infected, "-x"}));
  plist("c-partial.plist", job("unknown", {partial}));
  plist("d-elsewhere.plist", job("unknown", {elsewhere}));
  plist("e-missing.plist", job("unknown", {infected + "-missing"}));
  const std::string match = plist("f-match.plist", job("unknown", {infected}));
  auto subject = family();
  EXPECT_THAT(subject.secondaryCheck(), IsEmpty());
  EXPECT_THAT(capture_.reports(), ElementsAre(detection(match), detection(infected), detection(addition_)));
}

// The limit is exclusive: 4,000,000 bytes is passed over and 3,999,999 bytes matches. The run is
// made as root, which gets the same reports as a user's.
TEST_F(Family4c17832Test, SizeLimitAndOneAdditionReportPerJob) {
  std::string atLimit = allMarkers();
  atLimit.resize(Family4c17832::kMaxProgramSize, ' ');
  std::string belowLimit = atLimit;
  belowLimit.pop_back();
  const std::string large = program("large", atLimit);
  const std::string small = program("small", belowLimit);
  plist("a.plist", job("unknown", {large}));
  const std::string first = plist("b.plist", job("unknown", {small}));
  // Shares its program with b.plist; the program and the addition are then expected twice, as
  // reports are not merged between jobs.
  const std::string second = plist("c.plist", job("unknown", {small}));
  auto subject = family(true);
  EXPECT_THAT(subject.secondaryCheck(), IsEmpty());
  EXPECT_THAT(capture_.reports(), ElementsAre(detection(first), detection(small), detection(addition_),
                                              detection(second), detection(small), detection(addition_)));
}

TEST_F(Family4c17832Test, MissingAdditionIsNotReported) {
  // path() names a place in the tree where no file has been laid, and the change comes before
  // family() copies it.
  addition_ = tree_.path("absent.osax");
  const std::string infected = program("keys", allMarkers());
  const std::string match = plist("match.plist", job("unknown", {infected}));
  auto subject = family();
  EXPECT_THAT(subject.secondaryCheck(), IsEmpty());
  // The plist and program are still reported when the addition is absent.
  EXPECT_THAT(capture_.reports(), ElementsAre(detection(match), detection(infected)));
}

}  // namespace
}  // namespace valdrin::engine
