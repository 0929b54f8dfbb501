// The rule and the executable conditions on small files made here: a marked
// copy of a program, the same marker in text, and the program unmarked.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "dsl/conditions/testing/condition_fixtures.h"
#include "plugins/Dalvex/dalvex_declarations.h"
#include "plugins/Dalvex/testing/test_infection.h"

namespace valdrin::dalvex {
namespace {

class DalvexRuleTest : public dsl::testing::TemporaryFolderTest {
 protected:
  static std::string program() {
    std::ifstream in("/bin/true", std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  static bool allHold(const dsl::FileConditions& conditions, const std::shared_ptr<VDPluginPathProtocol>& file) {
    for (const auto& condition : conditions) {
      if (!condition._assess(file)) return false;
    }
    return true;
  }
};

TEST_F(DalvexRuleTest, TheRuleIsCompiledOnceForEveryCondition) {
  EXPECT_NE(dalvexRule(), nullptr);
  EXPECT_EQ(dalvexRule(), dalvexRule());
}

TEST_F(DalvexRuleTest, OnlyAnUnnotarisedMarkedProgramMeetsTheExecutableConditions) {
  const auto marker = testing::testMarker();
  const auto conditions = dalvexExecutableConditions();
  EXPECT_TRUE(allHold(conditions, entry(write("marked", program() + marker))));
  EXPECT_FALSE(allHold(conditions, entry(write("unmarked", program()))));
  EXPECT_FALSE(allHold(conditions, entry(write("notes.txt", "text naming " + marker + "\n"))));
}

}  // namespace
}  // namespace valdrin::dalvex
