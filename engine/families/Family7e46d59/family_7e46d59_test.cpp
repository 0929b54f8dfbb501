// Family7e46d59's reports over jobs laid out in a temporary folder.
#include "engine/families/Family7e46d59/family_7e46d59.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/core/testing/scripted_family.h"
#include "engine/families/HaskeretFamilyA/testing/job_family_testing.h"
#include "engine/utilities/descrambler/descramble.h"
#include "engine/utilities/descrambler/generator/byte_table.h"
#include "framework/files/path/testing/temporary_tree.h"
#include "framework/runtime/utilities/base64.h"
#include "platform/values/plist_io.h"

namespace valdrin::engine {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::CapturedReport;
using vorne::Array;
using vorne::Dictionary;
using vorne::Value;

// The family over the jobs of one folder; a test build may give another
// scrambled prefix.
class FolderFamily : public testing::FamilyOverFolder<Family7e46d59> {
 public:
  // Without a third argument the family keeps its own prefix. An override has to be given
  // scrambled, since the check descrambles whatever labelPrefix() answers.
  FolderFamily(std::string jobs, bool isRoot, std::optional<vorne::Data> scrambled = std::nullopt)
      : FamilyOverFolder(isRoot, std::move(jobs)), scrambled_(std::move(scrambled)) {}
  // primaryCheck() calls this virtual method, so a replaced prefix takes the same way through
  // descrambling and the UTF-8 test as the real one.
  vorne::Data labelPrefix() const override { return scrambled_ ? *scrambled_ : Family7e46d59::labelPrefix(); }

 private:
  std::optional<vorne::Data> scrambled_;
};

std::string plainPrefix() {
  // The root flag plays no part in labelPrefix(); true is just a value for the constructor.
  const auto bytes = descrambleBytes(Family7e46d59(true).labelPrefix());
  return {bytes.begin(), bytes.end()};
}

// The label is a Value and not a string so that a test can lay a job whose label is a number.
std::string job(const Value& label, const std::vector<std::string>& arguments, bool keepAlive = true) {
  Array list;
  for (const auto& argument : arguments) list.emplace_back(argument);
  Dictionary content{{"Label", label}, {"ProgramArguments", Value(list)}};
  // With keepAlive false the key is left out altogether, not written as false, because the family
  // selects jobs by the presence of the key.
  if (keepAlive) content.emplace("KeepAlive", Value(true));
  return vorne::writeXmlPropertyList(Value(content));
}

CapturedReport detection(const std::string& path) { return {path, "detection", "detected", "VORNE.7e46d59"}; }

TEST(Family7e46d59, ThePrefixIsFifteenBytesOfUtf8KeptScrambled) {
  const Family7e46d59 family(true);
  EXPECT_EQ(family.familyName(), "VORNE.7e46d59");
  EXPECT_EQ(family.labelPrefix().size(), Family7e46d59::kLabelPrefixLength);
  const auto plain = plainPrefix();
  EXPECT_EQ(plain.size(), Family7e46d59::kLabelPrefixLength);
  EXPECT_TRUE(isValidUtf8(plain));
  // Fails if the table were stored in plain form or if descrambling changed nothing.
  EXPECT_NE(family.labelPrefix(), descrambleBytes(family.labelPrefix()));
}

TEST(Family7e46d59, ReportsTheProgramOfEveryJobWhoseLabelBeginsWithThePrefix) {
  valdrin::testing::TemporaryTree tree;
  const std::string prefix = plainPrefix();
  const auto exact = tree.file("programs/exact");
  const auto longer = tree.file("programs/longer");
  // The label equal to the prefix is the shortest one that matches.
  tree.file("jobs/a.plist", job(Value(prefix), {exact}));
  // Here the prefix is present but not at the start.
  tree.file("jobs/b.plist", job(Value("org.example." + prefix), {tree.file("programs/further-in")}));
  tree.file("jobs/c.plist", job(Value(prefix + "agent"), {tree.file("programs/no-keep-alive")}, false));
  // The label matches, but there is no argument that could be reported.
  tree.file("jobs/d.plist", job(Value(prefix + "agent"), {}));
  tree.file("jobs/e.plist", job(Value(std::int64_t{7}), {tree.file("programs/number-label")}));
  // 14 of the 15 bytes: a label shorter than the prefix must not match.
  tree.file("jobs/f.plist", job(Value(prefix.substr(0, 14)), {tree.file("programs/short")}));
  tree.file("jobs/g.plist", job(Value(prefix + "agent"), {longer, "--flag"}));
  testing::CycleCapture capture;
  // The user run goes first over the same jobs and the same capture, so a report from it would
  // show before the root run adds its own.
  FolderFamily user(tree.path("jobs"), false);
  EXPECT_THAT(user.primaryCheck(), IsEmpty());
  EXPECT_THAT(capture.reports(), IsEmpty());
  FolderFamily root(tree.path("jobs"), true);
  EXPECT_THAT(root.primaryCheck(), IsEmpty());
  // Of the seven jobs only a and g are reported, in that order, and for g only the program,
  // without "--flag".
  EXPECT_THAT(capture.reports(), ElementsAre(detection(exact), detection(longer)));
  EXPECT_THAT(root.secondaryCheck(), IsEmpty());
}

// A prefix that does not descramble to UTF-8 (a test build's) matches no job.
TEST(Family7e46d59, APrefixThatIsNoUtf8MatchesNothing) {
  valdrin::testing::TemporaryTree tree;
  // 0xC3 opens a two-byte UTF-8 sequence, but 0x28 is no continuation byte, so the text is invalid
  // in the middle.
  const std::string invalid = "com.vdt.\xC3\x28.x";
  // The label is the valid part in front of the bad bytes. It would match if the prefix were cut
  // off there instead of being refused as a whole.
  tree.file("jobs/a.plist", job(Value(std::string("com.vdt.")), {tree.file("programs/a")}));
  // Scrambled first, so that the descrambling in the check gives back exactly the invalid bytes.
  const auto scrambled = byte_tables::scrambleBytes(std::vector<std::uint8_t>(invalid.begin(), invalid.end()));
  testing::CycleCapture capture;
  FolderFamily family(tree.path("jobs"), true, vorne::Data(scrambled.begin(), scrambled.end()));
  EXPECT_THAT(family.primaryCheck(), IsEmpty());
  EXPECT_THAT(capture.reports(), IsEmpty());
}

}  // namespace
}  // namespace valdrin::engine
