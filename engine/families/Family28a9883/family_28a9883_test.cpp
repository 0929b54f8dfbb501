// Family28a9883's check over interval jobs laid out in a temporary folder.
#include "engine/families/Family28a9883/family_28a9883.h"

#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/families/HaskeretFamilyA/testing/job_family_testing.h"
#include "engine/families/job_arguments/testing/described_removals.h"
#include "framework/files/path/testing/temporary_tree.h"
#include "platform/values/plist_io.h"

namespace valdrin::engine {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::describedRemovals;
using vorne::Array;
using vorne::Dictionary;
using vorne::Value;

using FolderFamily = testing::FamilyOverFolder<Family28a9883>;

// Each signature ends with a newline, which keeps neighbours from running together. The whole text
// is 118 bytes, far below the size limit, so growing it to the limit only adds padding.
std::string allSignatures() {
  std::string text = "inert interval program\n";
  for (const auto signature : Family28a9883::kSignatureTexts) text += std::string(signature) + "\n";
  return text;
}

// Passing false for the interval drops "StartInterval", one of the two keys the family's query
// requires.
std::string job(const std::vector<std::string>& arguments, bool interval = true) {
  Array list;
  for (const auto& argument : arguments) list.emplace_back(argument);
  Dictionary content{{"Label", Value("valdrintest.28a9883")}, {"ProgramArguments", Value(list)}};
  if (interval) content.emplace("StartInterval", Value(std::int64_t{600}));
  return vorne::writeXmlPropertyList(Value(content));
}

TEST(Family28a9883, SignaturesAndName) {
  const auto& signatures = Family28a9883::signatures();
  ASSERT_EQ(signatures.size(), 3u);
  const std::size_t lengths[] = {64, 17, 11};
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(signatures[i].asString()->size(), lengths[i]) << i;
  // The same address on a second call shows that the list is built once and shared.
  EXPECT_EQ(&Family28a9883::signatures(), &signatures);
  Family28a9883 family(false);
  EXPECT_EQ(family.familyName(), "UVQ.28a9883.A");
  EXPECT_THAT(family.fileList(), IsEmpty());
  EXPECT_THAT(family.agentList(), IsEmpty());
  EXPECT_THAT(family.fileHistory(), IsEmpty());
}

// Each case changes one property of a matching job. The rejected ones cover the argument count,
// the missing key, an incomplete set of signatures, the size limit, programs that can't be read as
// files, and arguments that are not a list.
TEST(Family28a9883, OnlyATwoArgumentIntervalJobWithEverySignatureMatches) {
  valdrin::testing::TemporaryTree tree;
  std::string twoOfThree = "inert\n";
  // Takes the first two signatures and leaves out the third, so a check satisfied by some of them
  // would fail this case.
  for (std::size_t i = 0; i < 2; ++i) twoOfThree += std::string(Family28a9883::kSignatureTexts[i]);
  std::string atLimit = allSignatures();
  // Pads to exactly 300,000 bytes, which must be rejected; the copy below loses one space and, at
  // 299,999 bytes with its signatures intact, must match.
  atLimit.resize(Family28a9883::kMaxProgramSize, ' ');
  std::string belowLimit = atLimit;
  belowLimit.pop_back();
  const auto program = tree.file("programs/marked", allSignatures());
  const struct {
    const char* name;
    std::string plist;
    bool matches;
  } cases[] = {
      {"three arguments", job({program, "-x", "-y"}), false},
      {"one argument", job({program}), false},
      {"no interval", job({program, "-x"}, false), false},
      {"two of three signatures", job({tree.file("programs/partial", twoOfThree), "-x"}), false},
      {"at the size limit", job({tree.file("programs/at-limit", atLimit), "-x"}), false},
      {"below the size limit", job({tree.file("programs/below-limit", belowLimit), "-x"}), true},
      {"missing program", job({tree.path("programs/missing"), "-x"}), false},
      {"a FIFO", job({tree.fifo("programs/fifo"), "-x"}), false},
      {"not a list", "<plist><dict><key>ProgramArguments</key><string>x</string>"
                     "<key>StartInterval</key><integer>1</integer></dict></plist>", false},
      {"the job", job({program, "-x"}), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A folder for each case keeps its job the only one found; in a shared folder the first match
    // would hide the others.
    const auto folder = tree.folder(std::string("jobs-") + c.name);
    const auto plist = tree.file(std::string("jobs-") + c.name + "/job.plist", c.plist);
    // Built as the root run, which this family treats like a user's run: its check doesn't ask
    // which one it is in.
    FolderFamily family(true, folder);
    const auto result = family.secondaryCheck();
    if (!c.matches) {
      EXPECT_THAT(result, IsEmpty());
      continue;
    }
    // The size is tested before the second entry is touched, so a short result becomes a null
    // pointer and stops at the assertion below.
    const auto* files = result.size() == 2 ? dynamic_cast<const FileRemoval*>(result[1].get()) : nullptr;
    ASSERT_NE(files, nullptr);
    // Matching cases name different programs, so the program's path is read from the removal,
    // while the plist must be the one laid for this case.
    EXPECT_THAT(describedRemovals(result), ElementsAre("agents " + plist, "files " + files->filePathList().at(0)));
  }
}

// One job per call: the engine's next call, after the first job's removal,
// finds the second.
TEST(Family28a9883, FirstMatchPerCall) {
  valdrin::testing::TemporaryTree tree;
  const auto program = tree.file("programs/marked", allSignatures());
  const auto first = tree.file("jobs/a.plist", job({program, "-x"}));
  const auto second = tree.file("jobs/b.plist", job({program, "-y"}));
  FolderFamily family(true, tree.path("jobs"));
  // Both jobs match and share a program, yet only a.plist is returned.
  EXPECT_THAT(describedRemovals(family.secondaryCheck()), ElementsAre("agents " + first, "files " + program));
  // Deleting the plist stands in for the engine's removal. The program stays, because the second
  // job still needs it to match.
  ASSERT_EQ(::unlink(first.c_str()), 0);
  EXPECT_THAT(describedRemovals(family.secondaryCheck()), ElementsAre("agents " + second, "files " + program));
  // With both jobs gone the marked program alone yields nothing: the search starts from jobs, not
  // from files.
  ASSERT_EQ(::unlink(second.c_str()), 0);
  EXPECT_THAT(family.secondaryCheck(), IsEmpty());
}

}  // namespace
}  // namespace valdrin::engine
