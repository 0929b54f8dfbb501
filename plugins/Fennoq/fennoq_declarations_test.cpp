// Fennoq's one declaration as the executor receives it.
#include <gtest/gtest.h>

#include "dsl/builders/testing/declaration_dump.h"
#include "framework/runtime/hub/api_helpers_protocol.h"
#include "plugins/Fennoq/fennoq_plugins.h"

namespace valdrin {
namespace {

TEST(FennoqDeclarationsTest, TheTestFileAtItsPathOfAtLeast68Bytes) {
  VDAPI();
  EXPECT_EQ(dsl::testing::dumpedLines(fennoqDeclarations()),
            std::vector<std::string>{"1. file path=\"/tmp/fennoq\" conditions=[MinFileSize(68), FileYara(rule)]"});
}

}  // namespace
}  // namespace valdrin
