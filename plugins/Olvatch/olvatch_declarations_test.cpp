// Olvatch's declarations as the executor receives them: the two file records
// (at most and at least 32 bytes, the second report-only) lead, then the job
// record with its path expression and rule.
#include <gtest/gtest.h>

#include "dsl/builders/testing/declaration_dump.h"
#include "dsl/text/printable_text.h"
#include "framework/runtime/hub/api_helpers_protocol.h"
#include "plugins/Olvatch/olvatch_plugin.h"
#include "plugins/Olvatch/string_table.h"

namespace valdrin {
namespace {

TEST(OlvatchDeclarationsTest, TheBoundsTheExpressionAndTheOrder) {
  VDAPI();
  const std::string path = dsl::printableText(table::stringTableEntry2());
  const std::string expression = dsl::printableText(table::stringTableEntry0());
  EXPECT_EQ(dsl::testing::dumpedLines(olvatchDeclarations()),
            (std::vector<std::string>{
                "1. file path=\"" + path + "\" conditions=[MaxFileSize(32)]",
                "2. file reportOnly path=\"" + path + "\" conditions=[MinFileSize(32)]",
                "3. service conditions=[ExecutablePath(PatternGroup([\"" + expression + "\"])), ExecutableYara(rule)]",
            }));
}

}  // namespace
}  // namespace valdrin
