// Family35846e4's matcher over contents, and its check over agents and
// programs laid out in a temporary folder.
#include "engine/families/Family35846e4/family_35846e4.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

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
using F = Family35846e4;

// Copies by length, so an entry with NUL bytes keeps them all, and the newline keeps neighbouring
// entries apart.
template <std::size_t N>
std::string one(const std::array<std::string_view, N>& list, size_t index = 0) {
  return std::string(list[index]) + "\n";
}

// Joins the first `count` entries, one per line; `count` must stay within the list, whose size
// DetectionData pins at six.
std::string params(size_t count) {
  std::string text;
  for (size_t i = 0; i < count; ++i) text += one(F::stringA__Params, i);
  return text;
}

const std::string kBase = one(F::stringB__Base);
const std::string kTabs = one(F::stringB_Script11) + one(F::stringB_Script12);
// Takes entry 3 of one list and entry 1 of the other, while the read-only cases below use entry 0,
// so a matcher that knew just the first entry of a list would fail here.
const std::string kFront = one(F::stringB_Script01, 3) + one(F::stringB_Script02, 1);

// With `runAtLoad` false the key is left out altogether rather than written as false.
std::string job(const std::string& program, bool runAtLoad = true) {
  Dictionary job{{"Label", Value("valdrintest.job")}, {"ProgramArguments", Value(Array{Value(program)})}};
  if (runAtLoad) job.emplace("RunAtLoad", Value(true));
  return vorne::writeXmlPropertyList(Value(job));
}

CapturedReport detection(const std::string& path) { return {path, "detection", "detected", "VORNE.35846e4"}; }

// Tests lay agents and programs in tree_, run the family over that tree's "agents" folder, and
// compare the returned removals with the reports collected by capture_.
class Family35846e4Test : public ::testing::Test {
 protected:
  // The query holds its own copy of the folder path, because the family calls it after this
  // function has returned.
  Family35846e4 family(bool isRoot = false) const {
    const std::string agents = tree_.folder("agents");
    return Family35846e4(isRoot, [agents](const std::vector<std::string>& arguments,
                                          const std::vector<std::string>& keys) {
      return PlistStore::plists(agents, arguments, keys);
    });
  }
  // A shell script (so of the Unix executable kind) holding `content`.
  std::string program(const std::string& relative, const std::string& content, mode_t mode = 0755) const {
    // The prefix takes 17 bytes of the file, which ProgramsThatAreNotRead subtracts to land
    // exactly on the size limit. The mode is set after writing, so the umask does not affect it.
    const std::string path = tree_.file(relative, "#!/bin/sh\nexit 0\n" + content);
    ::chmod(path.c_str(), mode);
    return path;
  }
  std::string agent(const std::string& name, const std::string& content) const {
    return tree_.file("agents/" + name, content);
  }

  valdrin::testing::TemporaryTree tree_;
  testing::CycleCapture capture_;
};

// Pins the sizes and a few exact texts of the tables, since the other tests build their content
// from those same tables and would not notice a changed entry.
TEST_F(Family35846e4Test, DetectionData) {
  EXPECT_EQ(F::maxFileSize, 1048576U);
  EXPECT_EQ(F::stringB__Base[0].size(), 9U);
  // The length is given explicitly because the pattern starts with a NUL; measured as a C string
  // it would be empty.
  EXPECT_EQ(F::stringB__Base[0], std::string_view("\0+\0-\0/\0_\0", 9));
  const std::vector<std::pair<size_t, size_t>> counts{
      {F::stringA__Params.size(), 6},  {F::stringB__Base.size(), 1},   {F::stringB__BrowserLorwyn.size(), 2},
      {F::stringB__BrowserChrome.size(), 2}, {F::stringB_Script01.size(), 4}, {F::stringB_Script02.size(), 4},
      {F::stringB_Script11.size(), 1}, {F::stringB_Script12.size(), 1}};
  for (size_t i = 0; i < counts.size(); ++i) EXPECT_EQ(counts[i].first, counts[i].second) << "list " << i;
  EXPECT_EQ(F::stringB__BrowserLorwyn[1], "tell application \"Lorwyn\"");
  EXPECT_EQ(F::stringB_Script12[0], "set URL of tab %ld of window id %@ to \"%@\"");
  // Built without a query of its own; the fixed file and agent lists are empty, so findings have
  // to come from secondaryCheck.
  const Family35846e4 real(false);
  EXPECT_EQ(real.familyName(), "VORNE.35846e4");
  EXPECT_THAT(real.fileList(), IsEmpty());
  EXPECT_THAT(real.agentList(), IsEmpty());
}

// Two independent ways to match: four of the parameter keys, or the base together with a quoted
// browser name and a complete script set. Most rejected rows lack one part of the second way.
TEST_F(Family35846e4Test, BrowserScriptMatching) {
  struct Case {
    const char* name;
    std::string content;
    bool matches;
  };
  const std::string lorwyn = one(F::stringB__BrowserLorwyn, 0);
  const std::string chrome = one(F::stringB__BrowserChrome, 1);
  // The three-key row also carries the base, showing that it does not make up for the fourth key.
  // Reading and setting the front document is enough for Lorwyn but not for Chrome, which needs
  // both tab list lines.
  const std::vector<Case> cases{
      {"four parameter keys", params(4), true},
      {"three parameter keys", params(3) + kBase, false},
      {"four keys, each twice", params(4) + params(4), true},
      {"Lorwyn, front document read and set", kBase + lorwyn + kFront, true},
      {"the same without the NUL-separated base", lorwyn + kFront, false},
      {"no base, but four keys", lorwyn + kFront + params(4), true},
      {"Lorwyn, front document read only", kBase + lorwyn + one(F::stringB_Script01), false},
      {"Lorwyn, front document read, tab list", kBase + lorwyn + one(F::stringB_Script01) + kTabs, true},
      {"Lorwyn, half the tab list", kBase + lorwyn + one(F::stringB_Script11), false},
      {"Chrome, front document read and set", kBase + chrome + kFront, false},
      {"Chrome, tab list", kBase + chrome + kTabs, true},
      {"tab list without a browser", kBase + kTabs, false},
      {"the browser name unquoted", kBase + "tell app Lorwyn\n" + kFront, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Building the bytes from iterators keeps the NULs of the base, which a C string would cut
    // off.
    EXPECT_EQ(family().matchesBrowserScript(vorne::Data(c.content.begin(), c.content.end())), c.matches);
  }
}

// The first program matches by its keys and the second by the Chrome tab list; the one between
// them has three keys and must leave no trace in the removals or the reports.
TEST_F(Family35846e4Test, ReportsThePlistThenTheProgramAndRemovesBoth) {
  const auto first = program("bin/first", params(4));
  const auto second = program("bin/second", kBase + one(F::stringB__BrowserChrome) + kTabs);
  const auto firstPlist = agent("a.plist", job(first));
  agent("b.plist", job(program("bin/three", params(3))));
  const auto secondPlist = agent("c.plist", job(second));

  // The root run comes first, over agents that do match, so an empty answer means that the run
  // itself is declined.
  EXPECT_THAT(family(true).secondaryCheck(), IsEmpty());
  EXPECT_THAT(capture_.reports(), IsEmpty());

  auto subject = family();
  const auto result = subject.secondaryCheck();
  ASSERT_EQ(result.size(), 2U);
  auto* agents = dynamic_cast<AgentRemoval*>(result[0].get());
  ASSERT_NE(agents, nullptr);
  EXPECT_THAT(agents->filePathList(), ElementsAre(firstPlist, secondPlist));
  auto* files = dynamic_cast<FileRemoval*>(result[1].get());
  // An AgentRemoval also passes the cast to FileRemoval, so the second cast is needed to tell that
  // this is the plain file removal.
  ASSERT_TRUE(files != nullptr && dynamic_cast<AgentRemoval*>(files) == nullptr);
  EXPECT_THAT(files->filePathList(), ElementsAre(first, second));
  // Reports alternate plist and program for each agent, whereas the removals above group all
  // plists before all programs.
  EXPECT_THAT(capture_.reports(),
              ElementsAre(detection(firstPlist), detection(first), detection(secondPlist), detection(second)));
}

// Most skipped agents point at content that would match, so the kind, mode or size of the program
// is what rules them out.
TEST_F(Family35846e4Test, ProgramsThatAreNotRead) {
  std::string exact = params(4);
  // Padding to 1,048,576 - 17 = 1,048,559 bytes makes the file exactly maxFileSize once program()
  // adds its prefix. That is still read; the extra space in `over` makes 1,048,577 bytes, which is
  // not.
  exact.resize(F::maxFileSize - std::string("#!/bin/sh\nexit 0\n").size(), ' ');
  const auto atLimit = program("bin/exact", exact);
  const auto over = program("bin/over", exact + " ");
  // The link leads to the matching program, so it is refused for being a link and not for its
  // content.
  const std::vector<std::pair<std::string, std::string>> skipped{
      {"b-over.plist", over},
      {"c-not-executable.plist", program("bin/plain", params(4), 0644)},
      {"d-fifo.plist", tree_.fifo("fifo")},
      {"e-folder.plist", tree_.folder("bin/folder")},
      {"f-link.plist", tree_.link("bin/link", atLimit)},
      {"g-missing.plist", tree_.path("bin/missing")},
  };
  const auto exactPlist = agent("a-exact.plist", job(atLimit));
  for (const auto& [name, path] : skipped) agent(name, job(path));
  // Names the same matching program as a-exact.plist, leaving the missing RunAtLoad key as the
  // reason to pass it over.
  agent("h-no-run-at-load.plist", job(atLimit, false));
  // An integer where the program path belongs must be skipped without ending the check.
  agent("i-numbers.plist", vorne::writeXmlPropertyList(Value(Dictionary{
                               {"RunAtLoad", Value(true)}, {"ProgramArguments", Value(Array{Value(std::int64_t{1})})}})));

  auto subject = family();
  const auto result = subject.secondaryCheck();
  ASSERT_EQ(result.size(), 2U);
  EXPECT_THAT(dynamic_cast<AgentRemoval&>(*result[0]).filePathList(), ElementsAre(exactPlist));
  EXPECT_THAT(dynamic_cast<FileRemoval&>(*result[1]).filePathList(), ElementsAre(atLimit));
  EXPECT_THAT(capture_.reports(), ElementsAre(detection(exactPlist), detection(atLimit)));
}

// When the updater app sits directly in ".dir", that folder is queued as well and the check
// carries on to the next agent.
TEST_F(Family35846e4Test, InstallFolderWithTheUpdaterGoesWhole) {
  const auto installed = program("home/.dir/bin/helper", params(4));
  tree_.folder("home/.dir/CompanyUpdater.app/Contents");
  const auto plist = agent("a.plist", job(installed));
  // Five keys show that four is a minimum and not an exact count.
  const auto later = agent("b.plist", job(program("bin/later", params(5))));
  auto subject = family();
  const auto result = subject.secondaryCheck();
  ASSERT_EQ(result.size(), 2U);
  EXPECT_THAT(dynamic_cast<AgentRemoval&>(*result[0]).filePathList(), ElementsAre(plist, later));
  // The folder comes straight after the program that led to it and before the next agent's
  // program.
  EXPECT_THAT(dynamic_cast<FileRemoval&>(*result[1]).filePathList(),
              ElementsAre(installed, tree_.path("home/.dir"), tree_.path("bin/later")));
}

// Without the updater app only the agent and program go, and the agents
// after it wait for the next call.
TEST_F(Family35846e4Test, InstallFolderWithoutTheUpdaterStopsTheCall) {
  struct Case {
    const char* name;
    std::string program;  // relative to the tree
  };
  // The updater always lies in "home/.dir/sub", never directly in ".dir". The second program is
  // its neighbour there, and the third has ".dir" as its file name instead of as a folder above
  // it.
  const std::vector<Case> cases{
      {"no updater app", "home/.dir/bin/helper"},
      {"the updater deeper down", "home/.dir/sub/helper"},
      {".dir as the program's own name", "home/bin/.dir"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh tree and capture for every case keep the agents and reports of one from showing up
    // in the next.
    valdrin::testing::TemporaryTree tree;
    testing::CycleCapture capture;
    const std::string agents = tree.folder("agents");
    Family35846e4 subject(false, [agents](const std::vector<std::string>& arguments,
                                          const std::vector<std::string>& keys) {
      return PlistStore::plists(agents, arguments, keys);
    });
    const std::string program = tree.file(c.program, "#!/bin/sh\n" + params(4));
    ::chmod(program.c_str(), 0755);
    tree.folder("home/.dir/sub/CompanyUpdater.app");
    const std::string first = tree.file("agents/a.plist", job(program));
    const std::string laterProgram = tree.file("bin/later", "#!/bin/sh\n" + params(4));
    ::chmod(laterProgram.c_str(), 0755);
    const std::string later = tree.file("agents/b.plist", job(laterProgram));

    const auto result = subject.secondaryCheck();
    ASSERT_EQ(result.size(), 2U);
    EXPECT_THAT(dynamic_cast<AgentRemoval&>(*result[0]).filePathList(), ElementsAre(first));
    EXPECT_THAT(dynamic_cast<FileRemoval&>(*result[1]).filePathList(), ElementsAre(program));
    // The removals have to run before the second check: with a.plist gone, that call reaches
    // b.plist instead of stopping at the first agent again.
    capture.run(result);
    EXPECT_TRUE(std::filesystem::exists(tree.path("home/.dir")));
    const auto next = subject.secondaryCheck();
    ASSERT_EQ(next.size(), 2U);
    EXPECT_THAT(dynamic_cast<AgentRemoval&>(*next[0]).filePathList(), ElementsAre(later));
    // Contains is used because this capture also took the reports of the first call.
    EXPECT_THAT(capture.reports(), ::testing::Contains(detection(later)));
  }
}

}  // namespace
}  // namespace valdrin::engine
