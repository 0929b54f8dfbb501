// Hollarn's one declaration as the executor receives it: report-only, not
// the maker's, and the four libraries of the table in their order.
#include <gtest/gtest.h>

#include "dsl/builders/testing/declaration_dump.h"
#include "dsl/text/printable_text.h"
#include "plugins/Hollarn/hollarn_plugin.h"
#include "plugins/Hollarn/string_table.h"

namespace valdrin {
namespace {

TEST(HollarnDeclarationsTest, OneReportOnlyProcessRecordOfTheFourLibraries) {
  std::string conditions = "ProcessIsOrvelSigned(false)";
  for (const char* library : {table::stringTableEntry1(), table::stringTableEntry2(), table::stringTableEntry3(),
                              table::stringTableEntry4()}) {
    conditions += ", HasLoadedLibrary(String([\"" + dsl::printableText(library) + "\"]))";
  }
  EXPECT_EQ(dsl::testing::dumpedLines(hollarnDeclarations()),
            std::vector<std::string>{"1. process reportOnly conditions=[" + conditions + "]"});
}

}  // namespace
}  // namespace valdrin
