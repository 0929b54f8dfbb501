// ZollimerFamilyA's check over an agent and program below a temporary home.
#include "engine/families/ZollimerFamilyA/zollimer_family_a.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/core/logging/tracer_domains.h"
#include "engine/families/job_arguments/testing/described_removals.h"
#include "framework/files/path/testing/temporary_tree.h"
#include "platform/messagetracer/testing.h"
#include "platform/values/plist_io.h"

namespace valdrin::engine {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::describedRemovals;
using vorne::Array;
using vorne::Dictionary;
using vorne::Value;

// Writes the agent as an XML property list. An empty vector still gives a "ProgramArguments" key,
// so agent({}) tests a count of zero and not a missing list.
std::string agent(const std::vector<std::string>& arguments) {
  Array list;
  for (const auto& argument : arguments) list.emplace_back(argument);
  return vorne::writeXmlPropertyList(
      Value(Dictionary{{"Label", Value("com.client.client")}, {"ProgramArguments", Value(list)}}));
}

// Gives each test its own temporary home that holds the hidden program but no agent and no
// helpers; a test lays those it needs. The tree must stay declared before the paths and the
// program, because members are initialised in declaration order and these are built from it.
class ZollimerFamilyATest : public ::testing::Test {
 protected:
  // The tree's root takes the place of "~", so the agent path the family builds is the one
  // layAgent writes.
  ZollimerFamilyA family(bool isRoot = false) { return ZollimerFamilyA(isRoot, tree_.root(), dropped_); }
  std::string layAgent(const std::string& content) {
    return tree_.file("Library/LaunchAgents/com.client.client.plist", content);
  }
  std::vector<std::string> errors() const { return records_.values(kTracerErrorDomain, kTracerErrorKey); }

  valdrin::testing::TemporaryTree tree_;
  // These are paths only; a helper exists once a test writes it.
  std::vector<std::string> dropped_{tree_.path("tmp/cr"), tree_.path("tmp/proxy"), tree_.path("tmp/client.class")};
  std::string program_ = tree_.file(".client", "inert backdoor stand-in");
  vorne::messagetracer::testing::CapturedRecords records_;
};

// The object made as in production is only asked for its fields, since a check on it would look in
// the real home.
TEST_F(ZollimerFamilyATest, FieldsAndName) {
  const ZollimerFamilyA real(false);
  EXPECT_EQ(real.familyName(), "UVQ.Zollimer.A");
  EXPECT_EQ(real.launchAgentPath(), "~/Library/LaunchAgents/com.client.client.plist");
  EXPECT_EQ(real.binaryPath(), "~/.client");
  // With string_view the matcher compares characters; plain const char* values would be compared
  // by address.
  EXPECT_THAT(ZollimerFamilyA::DROPPED_FILES, ElementsAre(std::string_view("/tmp/cr"), std::string_view("/tmp/proxy"),
                                                          std::string_view("/tmp/client.class")));
  EXPECT_STREQ(ZollimerFamilyA::MAIN_BINARY_BASE_PATH, "Library");
  EXPECT_THAT(real.fileList(), IsEmpty());
  EXPECT_THAT(real.fileHistory(), IsEmpty());
}

TEST_F(ZollimerFamilyATest, InstallationsThatDifferAreOnlyRecorded) {
  // This file has to exist, or its case would stop at the existence test and never reach the
  // comparison with the expected name.
  tree_.file("other", "another program");
  const struct {
    const char* name;
    std::string agent;
    std::string error;
  } cases[] = {
      {"two arguments", agent({program_, "-d"}), "UVQ.Zollimer.A: Argument list is too long"},
      {"no arguments", agent({}), "UVQ.Zollimer.A: Argument list is too long"},
      {"missing program", agent({tree_.path("gone")}), "UVQ.Zollimer.A: Binary gone does not exist."},
      {"another program", agent({tree_.path("other")}),
       "UVQ.Zollimer.A: Binary other does not match expected name " + tree_.path(".client") + "."},
      {"not a property list", "not a plist", "UVQ.Zollimer.A: Bad plist format"},
      {"no argument list", vorne::writeXmlPropertyList(Value(Dictionary{{"Program", Value(program_)}})),
       "UVQ.Zollimer.A: No plist ProgramArgs"},
      {"numbers among arguments",
       vorne::writeXmlPropertyList(Value(Dictionary{{"ProgramArguments", Value(Array{Value(std::int64_t{1})})}})),
       "UVQ.Zollimer.A: No plist ProgramArgs"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh capture for each case lets ElementsAre demand exactly one error, without those of
    // earlier cases.
    vorne::messagetracer::testing::CapturedRecords records;
    layAgent(c.agent);
    auto subject = family();
    EXPECT_THAT(subject.primaryCheck(), IsEmpty());
    EXPECT_THAT(records.values(kTracerErrorDomain, kTracerErrorKey), ElementsAre(c.error));
  }
}

TEST_F(ZollimerFamilyATest, RemovesTheAgentProgramAndTheDroppedFilesPresent) {
  const auto plist = layAgent(agent({program_}));
  // Only the second of the three helpers is laid, so the file removal must name the program and
  // dropped_[1] and leave out the other two.
  tree_.file("tmp/proxy", "helper");
  auto subject = family();
  EXPECT_THAT(describedRemovals(subject.primaryCheck()),
              ElementsAre("agents " + plist, "files " + program_ + " " + dropped_[1]));
  EXPECT_THAT(subject.secondaryCheck(), IsEmpty());
  EXPECT_THAT(errors(), IsEmpty());
}

// The answer names both removals also when no helper was dropped.
TEST_F(ZollimerFamilyATest, NoDroppedFilesStillGivesBothRemovals) {
  // This is the text the constructor joins for the program, root plus "/.client"; the file itself
  // was laid by the fixture's program_.
  const std::string written = tree_.root() + "/.client";
  const auto plist = layAgent(agent({written}));
  auto subject = family();
  EXPECT_THAT(describedRemovals(subject.primaryCheck()), ElementsAre("agents " + plist, "files " + written));
}

// The user run is checked before any agent is laid, the root run with a fully matching one in
// place. Both must end without an error record.
TEST_F(ZollimerFamilyATest, NothingInTheRootRunOrWithoutTheAgent) {
  auto user = family();
  EXPECT_THAT(user.primaryCheck(), IsEmpty());
  layAgent(agent({program_}));
  auto root = family(true);
  EXPECT_THAT(root.primaryCheck(), IsEmpty());
  EXPECT_THAT(errors(), IsEmpty());
}

}  // namespace
}  // namespace valdrin::engine
