// The families known only by their paths: each class's lists must hold
// exactly the entries of its table (kind, run and order), read from a copy of
// the tables kept as data beside this test, so a path mistyped in a class or
// an entry moved to the other list or run shows here.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "engine/core/logging/engine_log.h"
#include "engine/core/testing/scripted_family.h"
#include "framework/files/path/testing/temporary_tree.h"
#include "engine/families/JQD10FamilyA/jqd10_family_a.h"
#include "engine/families/JQD10FamilyB/jqd10_family_b.h"
#include "engine/families/JQD11FamilyA/jqd11_family_a.h"
#include "engine/families/JQD15FamilyA/jqd15_family_a.h"
#include "engine/families/JQD1FamilyA/jqd1_family_a.h"
#include "engine/families/JQD1FamilyB/jqd1_family_b.h"
#include "engine/families/JQD2FamilyA/jqd2_family_a.h"
#include "engine/families/DantrevelFamilyA/dantrevel_family_a.h"
#include "engine/families/DelvanthFamilyA/delvanth_family_a.h"
#include "engine/families/OvrendilFamilyA/ovrendil_family_a.h"
#include "engine/families/PemrotheFamilyA/pemrothe_family_a.h"
#include "engine/families/RuvastoA/ruvasto_a.h"
#include "engine/families/RuvastoB/ruvasto_b.h"
#include "engine/families/RuvastoC/ruvasto_c.h"
#include "engine/families/SulvanteFamilyA/sulvante_family_a.h"
#include "engine/families/TestFamilyA/test_family_a.h"

namespace valdrin::engine {
namespace {

struct TableEntry {
  std::string path;
  bool isRootFile = false;
  std::string permissionString;
  friend bool operator==(const TableEntry&, const TableEntry&) = default;
};

struct FamilyTable {
  std::string familyName;
  std::vector<TableEntry> agents;
  std::vector<TableEntry> files;
};

// Class name -> its table. A heading "`Class`, detection name "X":" opens a
// table; each row "| n | agent|file | user|root | "path" |" adds an entry,
// with its permission text in a last column when it has one ("undefined"
// when it has none).
std::map<std::string, FamilyTable> readTables() {
  std::ifstream in(PATH_LIST_TABLES);
  EXPECT_TRUE(in) << PATH_LIST_TABLES;
  static const std::regex heading(R"re(^`(\w+)`, detection name "([^"]+)":$)re");
  static const std::regex row(R"re(^\| \d+ \| (agent|file) \| (user|root) \| "([^"]+)" \|(?: "([^"]+)" \|)?$)re");
  std::map<std::string, FamilyTable> tables;
  FamilyTable* current = nullptr;
  std::string line;
  while (std::getline(in, line)) {
    std::smatch m;
    if (std::regex_match(line, m, heading)) {
      current = &tables[m[1]];
      current->familyName = m[2];
    } else if (std::regex_match(line, m, row)) {
      EXPECT_NE(current, nullptr) << "row before any heading: " << line;
      if (current == nullptr) continue;
      (m[1] == "agent" ? current->agents : current->files)
          .push_back({m[3], m[2] == "root", m[4].matched ? m[4].str() : defaultPermissionString()});
    } else {
      ADD_FAILURE() << "unreadable fixture line: " << line;
    }
  }
  return tables;
}

using Maker = std::function<std::unique_ptr<FileAndAgentFamily>(bool)>;

template <class Family>
Maker maker() {
  return [](bool isRoot) { return std::make_unique<Family>(isRoot); };
}

const std::map<std::string, Maker>& classes() {
  static const std::map<std::string, Maker> all{
      {"JQD1FamilyA", maker<JQD1FamilyA>()},   {"JQD1FamilyB", maker<JQD1FamilyB>()},
      {"JQD10FamilyA", maker<JQD10FamilyA>()}, {"JQD10FamilyB", maker<JQD10FamilyB>()},
      {"JQD11FamilyA", maker<JQD11FamilyA>()}, {"JQD15FamilyA", maker<JQD15FamilyA>()},
      {"JQD2FamilyA", maker<JQD2FamilyA>()},
      {"RuvastoA", maker<RuvastoA>()},         {"RuvastoB", maker<RuvastoB>()},
      {"RuvastoC", maker<RuvastoC>()},         {"DantrevelFamilyA", maker<DantrevelFamilyA>()},
      {"PemrotheFamilyA", maker<PemrotheFamilyA>()}, {"OvrendilFamilyA", maker<OvrendilFamilyA>()},
      {"SulvanteFamilyA", maker<SulvanteFamilyA>()}, {"DelvanthFamilyA", maker<DelvanthFamilyA>()},
      {"TestFamilyA", maker<TestFamilyA>()},
  };
  return all;
}

std::vector<TableEntry> entriesOf(const std::vector<FileEntry>& list) {
  std::vector<TableEntry> out;
  for (const auto& entry : list) out.push_back({entry.filePath(), entry.isRootFile(), entry.permissionString()});
  return out;
}

TEST(PathListFamilies, EveryTabledClassIsBuiltAndNoOther) {
  std::vector<std::string> tabled;
  for (const auto& [name, table] : readTables()) tabled.push_back(name);
  std::vector<std::string> built;
  for (const auto& [name, make] : classes()) built.push_back(name);
  EXPECT_EQ(tabled, built);
}

TEST(PathListFamilies, ListsMatchTheTablesInBothRuns) {
  for (const auto& [className, table] : readTables()) {
    auto found = classes().find(className);
    if (found == classes().end()) continue;  // reported by the test above
    for (bool isRoot : {false, true}) {
      SCOPED_TRACE(className + (isRoot ? " (root run)" : " (user run)"));
      auto family = found->second(isRoot);
      EXPECT_EQ(family->familyName(), table.familyName);
      EXPECT_EQ(family->isRoot(), isRoot);
      EXPECT_EQ(family->retryCount(), 0);
      EXPECT_EQ(entriesOf(family->agentList()), table.agents);
      EXPECT_EQ(entriesOf(family->fileList()), table.files);
    }
  }
}

}  // namespace
}  // namespace valdrin::engine

namespace valdrin::engine {
namespace {

using valdrin::testing::TemporaryTree;

// The family's entries moved into a temporary tree: "/x" to <root>/x and
// "~/x" to <root>/home/x, each keeping its run and permission text.
template <class Family>
std::unique_ptr<Family> rebasedInto(const TemporaryTree& tree, bool isRoot) {
  auto family = std::make_unique<Family>(isRoot);
  for (auto* list : {&family->agentList(), &family->fileList()}) {
    for (auto& entry : *list) {
      const std::string& path = entry.filePath();
      entry.setFilePath(path.starts_with("~/") ? tree.path("home/" + path.substr(2)) : tree.root() + path);
    }
  }
  return family;
}

// The kind and paths of each removal a check returned.
std::vector<std::string> removals(const RemediationList& list) {
  std::vector<std::string> lines;
  for (const auto& remediation : list) {
    const auto* removal = dynamic_cast<const FileRemoval*>(remediation.get());
    std::string line = dynamic_cast<const AgentRemoval*>(removal) ? "agents" : "files";
    if (removal != nullptr)
      for (const auto& path : removal->filePathList()) line += " " + path;
    lines.push_back(line);
  }
  return lines;
}

// One check after another on one family object, the listed items staying
// where they are (as when every removal fails): the agent removal comes once,
// the file removal at most twice counting the agent removal.
TEST(PathListFamilyRounds, AgentsOnceThenFilesAtMostTwice) {
  TemporaryTree tree;
  const std::string rootPlist = tree.file("Library/LaunchAgents/com.mediahm.operator.update.plist", "x");
  const std::string rootFolder = tree.folder("Library/Application Support/mediahm");
  const std::string userFolder = tree.folder("home/Library/Application Support/mediahm");

  auto root = rebasedInto<RuvastoA>(tree, true);
  EXPECT_THAT(removals(root->primaryCheck()), ::testing::ElementsAre("agents " + rootPlist, "files " + rootFolder));
  EXPECT_THAT(root->primaryCheck(), ::testing::IsEmpty());

  // Only the user's folder, which will not go: handed out twice, then no more.
  auto user = rebasedInto<RuvastoA>(tree, false);
  for (int round = 0; round < 2; ++round) {
    EXPECT_THAT(removals(user->primaryCheck()), ::testing::ElementsAre("files " + userFolder)) << round;
  }
  EXPECT_THAT(user->primaryCheck(), ::testing::IsEmpty());
  EXPECT_EQ(user->retryCount(), 2);
}

// Which run looks at which entries: RuvastoC's updater folders in the user
// run only, its user job only in "~/LaunchAgents"; DelvanthFamilyA only in
// the root run; the user-only families never in the root run. Every listed
// path is laid, with a file where a folder is listed, plus RuvastoC's job in
// "~/Library/LaunchAgents", which no run takes.
TEST(PathListFamilyRounds, EachRunTakesOnlyItsOwnEntries) {
  TemporaryTree tree;
  const auto layAll = [&tree](const FileAndAgentFamily& family) {
    for (const auto* list : {&family.agentList(), &family.fileList()})
      for (const auto& entry : *list) tree.file(entry.filePath().substr(tree.root().size() + 1), "x");
  };
  const std::string lookAlike = tree.file("home/Library/LaunchAgents/com.Software-Updater.agent.plist", "x");
  layAll(*rebasedInto<RuvastoC>(tree, false));
  layAll(*rebasedInto<DelvanthFamilyA>(tree, true));
  layAll(*rebasedInto<PemrotheFamilyA>(tree, false));
  layAll(*rebasedInto<OvrendilFamilyA>(tree, false));
  layAll(*rebasedInto<TestFamilyA>(tree, false));

  EXPECT_THAT(removals(rebasedInto<RuvastoC>(tree, false)->primaryCheck()),
              ::testing::ElementsAre("agents " + tree.path("home/LaunchAgents/com.Software-Updater.agent.plist"),
                                     "files " + tree.path("Applications/MyUpdater") + " " +
                                         tree.path("Applications/Software-Updater")));
  EXPECT_THAT(removals(rebasedInto<RuvastoC>(tree, true)->primaryCheck()),
              ::testing::ElementsAre("agents " + tree.path("Library/LaunchAgents/com.Software-Updater.agent.plist")));
  const auto delvanth = rebasedInto<DelvanthFamilyA>(tree, true)->primaryCheck();
  ASSERT_EQ(delvanth.size(), 2u);
  EXPECT_EQ(dynamic_cast<const FileRemoval&>(*delvanth[0]).filePathList().size(), 8u);
  EXPECT_EQ(dynamic_cast<const FileRemoval&>(*delvanth[1]).filePathList().size(), 10u);
  EXPECT_THAT(rebasedInto<DelvanthFamilyA>(tree, false)->primaryCheck(), ::testing::IsEmpty());
  EXPECT_THAT(rebasedInto<PemrotheFamilyA>(tree, true)->primaryCheck(), ::testing::IsEmpty());
  EXPECT_THAT(rebasedInto<OvrendilFamilyA>(tree, true)->primaryCheck(), ::testing::IsEmpty());
  EXPECT_THAT(rebasedInto<TestFamilyA>(tree, true)->primaryCheck(), ::testing::IsEmpty());
  EXPECT_THAT(removals(rebasedInto<TestFamilyA>(tree, false)->primaryCheck()),
              ::testing::ElementsAre("agents " + tree.path("home/Library/LaunchAgents/"
                                                           "com.abc.123.c1e71c3d22039f57527c52d467e06612af4fdc9A.plist")));
  EXPECT_TRUE(std::filesystem::exists(lookAlike));
}

// DantrevelFamilyA lists its folder as "8pHbqThW/". Whatever lies at the
// name is found and removed as itself: a folder with its content, a file
// where a folder is listed, and a link as a link, never what it points to.
// The record keeps the family's text, with its "/".
TEST(PathListFamilyRemoval, ATrailingSlashNeverReachesThroughALink) {
  const std::string listed = "home/Library/Preferences/8pHbqThW";
  const struct {
    const char* name;
    std::function<void(const TemporaryTree&)> lay;
  } cases[] = {
      {"folder with content", [&](const TemporaryTree& t) { t.file(listed + "/payload", "x"); }},
      {"file where a folder is listed", [&](const TemporaryTree& t) { t.file(listed, "x"); }},
      {"link to a folder", [&](const TemporaryTree& t) { t.link(listed, t.path("target")); }},
      {"link to a file", [&](const TemporaryTree& t) { t.link(listed, t.path("target/payload")); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TemporaryTree tree;
    tree.file("target/payload", "kept");
    c.lay(tree);
    auto family = rebasedInto<DantrevelFamilyA>(tree, false);
    const auto found = family->primaryCheck();
    ASSERT_EQ(found.size(), 1u);
    const std::string path = tree.path(listed) + "/";
    EXPECT_EQ(dynamic_cast<const FileRemoval&>(*found.front()).filePathList(), std::vector<std::string>{path});
    testing::CycleCapture cycle;
    EXPECT_THAT(cycle.run(found), ::testing::ElementsAre(ActionRecord{path, "Delete"}));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(tree.path(listed))));
    std::ifstream kept(tree.path("target/payload"));
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "kept");
  }
}

}  // namespace
}  // namespace valdrin::engine
