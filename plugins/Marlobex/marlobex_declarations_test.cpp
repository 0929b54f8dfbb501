// Marlobex's one declaration as the executor receives it.
#include <gtest/gtest.h>

#include "dsl/builders/testing/declaration_dump.h"
#include "plugins/Marlobex/marlobex_plugin.h"

namespace valdrin {
namespace {

TEST(MarlobexDeclarationsTest, OneUnloadOnlyJobRecordOfUntrustedAndRevokedPrograms) {
  EXPECT_EQ(dsl::testing::dumpedLines(marlobexDeclarations()),
            std::vector<std::string>{
                "1. service unloadOnly conditions=[ExecutableIsUntrusted(true), ExecutableRevoked(true)]"});
}

}  // namespace
}  // namespace valdrin
