// Lumquist's one declaration as the executor receives it.
#include <gtest/gtest.h>

#include "dsl/builders/testing/declaration_dump.h"
#include "framework/runtime/hub/api_helpers_protocol.h"
#include "plugins/Lumquist/lumquist_plugin.h"

namespace valdrin {
namespace {

TEST(LumquistDeclarationsTest, OneJobRecordThatTakesTheBundleToo) {
  VDAPI();
  EXPECT_EQ(dsl::testing::dumpedLines(lumquistDeclarations()),
            std::vector<std::string>{"1. service deleteBundleToo conditions=[ExecutableYara(rule)]"});
}

}  // namespace
}  // namespace valdrin
