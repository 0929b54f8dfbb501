// ZollimerFamilyB's check over agents laid out in a temporary folder.
#include "engine/families/ZollimerFamilyB/zollimer_family_b.h"

#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/families/HaskeretFamilyA/testing/job_family_testing.h"
#include "engine/families/job_arguments/testing/described_removals.h"
#include "engine/utilities/paths/path_text.h"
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

using FolderFamily = testing::FamilyOverFolder<ZollimerFamilyB>;

// Writes an agent's property list. Without allKeys it lacks "NSUIElement", one of the three
// required keys, while its arguments stay valid.
std::string agent(const std::vector<std::string>& arguments, bool allKeys = true) {
  Array list;
  for (const auto& argument : arguments) list.emplace_back(argument);
  Dictionary content{{"Label", Value("valdrintest.zollimer")}, {"ProgramArguments", Value(list)},
                     {"RunAtLoad", Value(true)}};
  if (allKeys) content.emplace("NSUIElement", Value(true));
  return vorne::writeXmlPropertyList(Value(content));
}

// Gives a script of exactly the asked size, padded with "#". The markers end at character 76, so a
// smaller size would cut off "__DATA__"; the tests ask for 200 or more.
std::string script(std::size_t size) {
  std::string text = "#!/usr/bin/perl\n# inert stand-in\nprint 'Operation now in progress';\n__DATA__\n";
  text.resize(size, '#');
  return text;
}

TEST(ZollimerFamilyB, ConstantsAndName) {
  EXPECT_THAT(ZollimerFamilyB::kRequiredKeys, ElementsAre(std::string_view("RunAtLoad"),
                                                          std::string_view("NSUIElement"),
                                                          std::string_view("ProgramArguments")));
  // The limit is written out as a number here, so changing the constant fails this test as well as
  // the size cases below.
  EXPECT_EQ(ZollimerFamilyB::kMaxScriptSize, 14000u);
  const ZollimerFamilyB family(true);
  EXPECT_EQ(family.familyName(), "UVQ.Zollimer.B");
  EXPECT_THAT(family.fileList(), IsEmpty());
  EXPECT_THAT(family.fileHistory(), IsEmpty());
}

TEST(ZollimerFamilyB, ScriptPathOfTheShellFormAndOfADirectScript) {
  // Used only in the failure message. The expected paths go through tildeExpanded themselves, so
  // the cases hold for whatever home the test runs in.
  const std::string home = tildeExpanded("~");
  // The fourth case shows the order of steps: /x/$HOME with a stray quote becomes /x/~ and stays
  // so, as its "~" does not lead. Text without "$HOME", another shell and a missing "-c" give
  // nothing, while a lone argument comes back byte for byte, even if it is not valid UTF-8.
  const struct {
    std::vector<std::string> arguments;
    std::optional<std::string> script;
  } cases[] = {
      {{"/bin/sh", "-c", "\"$HOME/.zb/agent.pl\""}, tildeExpanded("~/.zb/agent.pl")},
      {{"/bin/sh", "-c", "$HOME/.zb/agent.pl", "extra"}, tildeExpanded("~/.zb/agent.pl")},
      // Only a leading "~" is expanded; every "$HOME" becomes "~", every quote goes.
      {{"/bin/sh", "-c", "\"$HOME/a\"$HOME\"b"}, tildeExpanded("~/a~b")},
      {{"/bin/sh", "-c", "/x/$HOME\""}, "/x/~"},
      {{"/bin/sh", "-c", "\"/tmp/agent.pl\""}, std::nullopt},
      {{"/bin/bash", "-c", "$HOME/agent.pl"}, std::nullopt},
      {{"/bin/sh", "$HOME/agent.pl"}, std::nullopt},
      {{"/Library/agent.pl"}, "/Library/agent.pl"},
      {{"\xFF\xFE"}, "\xFF\xFE"},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) {
    // The cases have no names, so the joined arguments tell which one failed.
    std::string joined;
    for (const auto& argument : c.arguments) joined += argument + " ";
    EXPECT_EQ(ZollimerFamilyB::scriptPath(c.arguments), c.script) << joined << " (home " << home << ")";
  }
}

TEST(ZollimerFamilyB, DirectScriptsBelowTheLimitWithEveryMarkerMatch) {
  valdrin::testing::TemporaryTree tree;
  // Each case that must not match breaks one condition alone: the size reaches the limit, a marker
  // is missing, or the job lacks a key although its script would pass.
  const struct {
    const char* name;
    std::string content;
    bool allKeys;
    bool matches;
  } cases[] = {
      {"13999 bytes", script(13999), true, true},
      {"14000 bytes", script(14000), true, false},
      {"no __DATA__", "#!/usr/bin/perl\nOperation now in progress\n", true, false},
      {"no NSUIElement", script(200), false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own job folder, so the agent that matched in an earlier case cannot be
    // found again.
    const std::string folder = tree.folder(std::string("jobs-") + c.name);
    const auto path = tree.file(std::string("scripts/") + c.name, c.content);
    const auto plist = tree.file(std::string("jobs-") + c.name + "/agent.plist", agent({path}, c.allKeys));
    FolderFamily family(false, folder);
    if (c.matches)
      EXPECT_THAT(describedRemovals(family.secondaryCheck()), ElementsAre("agents " + plist, "files " + path));
    else
      EXPECT_THAT(family.secondaryCheck(), IsEmpty());
  }
  // Nothing to read behind a FIFO, a device or a folder.
  for (const std::string& nothing : {tree.fifo("fifo"), std::string("/dev/zero"), tree.folder("folder")}) {
    // The same agent.plist is written anew in each round, so only the current path is under test.
    const std::string folder = tree.folder("jobs-special");
    tree.file("jobs-special/agent.plist", agent({nothing}));
    FolderFamily family(false, folder);
    // Returning at all is part of the test: a plain open of a FIFO without a writer blocks, and
    // "/dev/zero" has no end.
    EXPECT_THAT(family.secondaryCheck(), IsEmpty()) << nothing;
  }
}

// One agent per call, in both runs: the next call finds the next agent.
TEST(ZollimerFamilyB, FirstMatchPerCall) {
  valdrin::testing::TemporaryTree tree;
  // Both agents start this one script, so only the plist path in the answer tells which of them
  // was found.
  const auto path = tree.file("scripts/agent.pl", script(500));
  const auto first = tree.file("jobs/a.plist", agent({path}));
  const auto second = tree.file("jobs/b.plist", agent({path}));
  // A broken plist among the jobs must neither match nor stop the search.
  tree.file("jobs/c.plist", "not a property list");
  // The check only answers removals and leaves the files in place, so the second round finds the
  // first agent again.
  for (const bool isRoot : {true, false}) {
    FolderFamily family(isRoot, tree.path("jobs"));
    EXPECT_THAT(describedRemovals(family.secondaryCheck()), ElementsAre("agents " + first, "files " + path));
  }
  FolderFamily family(false, tree.path("jobs"));
  // The unlink plays the part of carrying out the first removal. The family was made before it, so
  // the answer must follow the folder as it stands at the check.
  ASSERT_EQ(::unlink(first.c_str()), 0);
  EXPECT_THAT(describedRemovals(family.secondaryCheck()), ElementsAre("agents " + second, "files " + path));
}

}  // namespace
}  // namespace valdrin::engine
