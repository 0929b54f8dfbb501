// The registry against a copy of its table kept as data: every row in order
// with its class and detection name, the built rows making the family they
// name, and the rows still waiting for their class.

#include "engine/core/registry/family_registry.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace valdrin::engine {
namespace {

using ::testing::ElementsAreArray;

struct TableRow {
  int number = 0;
  std::string className;
  std::string familyName;
  bool hasLists = false;
};

// "| n | `Class` | "Name" | yes|- | checks |"
std::vector<TableRow> readRows() {
  std::ifstream in(REGISTRY_ROWS);
  EXPECT_TRUE(in) << REGISTRY_ROWS;
  static const std::regex row(R"re(^\| (\d+) \| `(\w+)` \| "([^"]+)" \| (yes|-) \| [^|]+ \|$)re");
  std::vector<TableRow> rows;
  std::string line;
  while (std::getline(in, line)) {
    std::smatch m;
    if (!std::regex_match(line, m, row)) {
      ADD_FAILURE() << "unreadable fixture line: " << line;
      continue;
    }
    rows.push_back({std::stoi(m[1]), m[2], m[3], m[4] == "yes"});
  }
  return rows;
}

// The classes built so far; each family that is built joins this set.
const std::set<std::string> kBuilt{"JQD1FamilyA",  "JQD1FamilyB",  "JQD10FamilyA", "JQD10FamilyB",
                                   "JQD11FamilyA", "JQD15FamilyA", "JQD2FamilyA",
                                   "YethFamilyA",  "YethFamilyC",
                                   "JQD2FamilyB",  "JQD15FamilyB", "JQD15FamilyC", "JQD15FamilyD",
                                   "JQD51FamilyA", "JQD3FamilyA",  "Nwm0zjrkFamilyA",
                                   "ParvenneFamilyA", "UlbrinFamilyA", "Family127eaa6", "Family4c17832",
                                   "HaskeretFamilyA", "HaskeretFamilyB", "HaskeretFamilyC", "HaskeretFamilyD",
                                   "HaskeretFamilyE", "GlovenarFamilyA",
                                   "JQDU112FamilyA", "Familyb918164",
                                   "QuelbinFamilyD", "Family0e85c6d", "Family35846e4",
                                   "Family0848586", "Family5cb2646", "Familyc6f4351", "Family1f26189",
                                   "OvrendilFamilyA", "PemrotheFamilyA", "DelvanthFamilyA", "DantrevelFamilyA",
                                   "RuvastoA", "SulvanteFamilyA", "RuvastoB", "RuvastoC", "JorrixFamilyA",
                                   "KelvadroFamilyA", "ZollimerFamilyA", "ZollimerFamilyB", "Family28a9883",
                                   "Familyd0cfe74", "Family7e46d59"};

TEST(FamilyRegistry, RowsFollowTheTableInOrder) {
  const auto rows = readRows();
  const auto registry = familyRegistry();
  ASSERT_EQ(registry.size(), rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].className);
    EXPECT_EQ(rows[i].number, static_cast<int>(i + 1)) << "fixture out of order";
    EXPECT_EQ(registry[i].className, rows[i].className);
    EXPECT_EQ(registry[i].familyName, rows[i].familyName);
    EXPECT_EQ(registry[i].isPending(), !kBuilt.contains(rows[i].className));
  }
}

TEST(FamilyRegistry, NoClassOrNameTwiceAndTheUnregisteredNever) {
  std::set<std::string_view> classes;
  std::set<std::string_view> names;
  for (const auto& row : familyRegistry()) {
    EXPECT_TRUE(classes.insert(row.className).second) << row.className;
    EXPECT_TRUE(names.insert(row.familyName).second) << row.familyName;
  }
  // Defined but never run: no row can make them.
  for (std::string_view left : {"Family7a30a2b", "Familyc894981", "Family1531647", "TestFamilyA"})
    EXPECT_FALSE(classes.contains(left)) << left;
  for (std::string_view left : {"VORNE.1531647", "UVQ.Testing.A"}) EXPECT_FALSE(names.contains(left)) << left;
}

// Each built row makes the family it names, for the run's kind, with static
// lists exactly where the table says the family has them.
TEST(FamilyRegistry, BuiltRowsMakeTheirFamilyForEitherRun) {
  const auto rows = readRows();
  for (bool isRoot : {false, true}) {
    std::vector<std::string> expected;
    for (const auto& row : rows)
      if (kBuilt.contains(row.className)) expected.push_back(row.familyName);

    std::vector<std::string> made;
    for (const auto& family : makeRegisteredFamilies(isRoot)) {
      ASSERT_NE(family, nullptr);
      EXPECT_EQ(family->isRoot(), isRoot) << family->familyName();
      made.push_back(family->familyName());
      auto row = std::find_if(rows.begin(), rows.end(),
                              [&](const TableRow& r) { return r.familyName == family->familyName(); });
      ASSERT_NE(row, rows.end()) << family->familyName();
      auto* withLists = dynamic_cast<FileAndAgentFamily*>(family.get());
      ASSERT_NE(withLists, nullptr) << family->familyName();
      EXPECT_EQ(!withLists->fileList().empty() || !withLists->agentList().empty(), row->hasLists)
          << family->familyName();
    }
    EXPECT_THAT(made, ElementsAreArray(expected)) << (isRoot ? "root run" : "user run");
  }
}

// The rows still waiting for their class, named so the gap stays visible;
// when the last family is built this list is empty.
TEST(FamilyRegistry, PendingRowsAreTheUnbuiltOnes) {
  std::vector<std::string> expected;
  for (const auto& row : readRows())
    if (!kBuilt.contains(row.className)) expected.push_back(row.className);
  const auto pending = pendingFamilyClasses();
  EXPECT_THAT(std::vector<std::string>(pending.begin(), pending.end()), ElementsAreArray(expected));
  std::string listed;
  for (auto name : pending) listed += std::string(name) + " ";
  RecordProperty("pending", listed);
  std::cout << "pending families (" << pending.size() << "): " << listed << "\n";
}

}  // namespace
}  // namespace valdrin::engine
