// Korbrisk's declarations as the executor receives them: one process record
// per hash of the table, in table order, each deleting the executable.
#include <gtest/gtest.h>

#include "dsl/builders/testing/declaration_dump.h"
#include "plugins/Korbrisk/korbrisk_plugin.h"
#include "plugins/Korbrisk/string_table.h"

namespace valdrin {
namespace {

TEST(KorbriskDeclarationsTest, OneProcessRecordPerHashInTableOrder) {
  ASSERT_EQ(table::stringTableCount(), 2);
  std::vector<std::string> expected;
  for (int index = 0; index < table::stringTableCount(); ++index) {
    expected.push_back(std::to_string(index + 1) + ". process deleteExecutable conditions=[ProcessCDHash(\"" +
                       table::stringTableEntry(index) + "\")]");
  }
  EXPECT_EQ(dsl::testing::dumpedLines(korbriskDeclarations()), expected);
}

}  // namespace
}  // namespace valdrin
