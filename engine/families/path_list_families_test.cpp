// The families known only by their paths: each class's lists must hold
// exactly the entries of its table (kind, run and order), read from a copy of
// the tables kept as data beside this test, so a path mistyped in a class or
// an entry moved to the other list or run shows here.

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "engine/core/logging/engine_log.h"
#include "engine/families/JQD10FamilyA/jqd10_family_a.h"
#include "engine/families/JQD10FamilyB/jqd10_family_b.h"
#include "engine/families/JQD11FamilyA/jqd11_family_a.h"
#include "engine/families/JQD15FamilyA/jqd15_family_a.h"
#include "engine/families/JQD1FamilyA/jqd1_family_a.h"
#include "engine/families/JQD1FamilyB/jqd1_family_b.h"
#include "engine/families/JQD2FamilyA/jqd2_family_a.h"

namespace valdrin::engine {
namespace {

struct TableEntry {
  std::string path;
  bool isRootFile = false;
  friend bool operator==(const TableEntry&, const TableEntry&) = default;
};

struct FamilyTable {
  std::string familyName;
  std::vector<TableEntry> agents;
  std::vector<TableEntry> files;
};

// Class name -> its table. A heading "`Class`, detection name "X":" opens a
// table; each row "| n | agent|file | user|root | "path" |" adds an entry.
std::map<std::string, FamilyTable> readTables() {
  std::ifstream in(PATH_LIST_TABLES);
  EXPECT_TRUE(in) << PATH_LIST_TABLES;
  static const std::regex heading(R"re(^`(\w+)`, detection name "([^"]+)":$)re");
  static const std::regex row(R"re(^\| \d+ \| (agent|file) \| (user|root) \| "([^"]+)" \|$)re");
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
      (m[1] == "agent" ? current->agents : current->files).push_back({m[3], m[2] == "root"});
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
  };
  return all;
}

std::vector<TableEntry> entriesOf(const std::vector<FileEntry>& list) {
  std::vector<TableEntry> out;
  for (const auto& entry : list) {
    EXPECT_EQ(entry.permissionString(), defaultPermissionString()) << entry.filePath();
    out.push_back({entry.filePath(), entry.isRootFile()});
  }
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
