// Dalvex's declarations as the executor receives them: the fixed fragments,
// hosts, port, conditions and their order, so a typo in any shows here.
#include "plugins/Dalvex/dalvex_declarations.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dsl/builders/testing/declaration_dump.h"
#include "framework/runtime/hub/api_helpers_protocol.h"

namespace valdrin::dalvex {
namespace {

TEST(DalvexDeclarationsTest, TheFixedConstantsInTheirOrder) {
  VDAPI();
  const auto dumped = dsl::testing::dumpedLines(dalvexDeclarations());
  const std::string rule = "FileYara(rule)";
  const auto process = [&](const std::string& fragment) {
    return "process conditions=[ProcessIsNotarised(false), ProcessMainExecutable([FilePath(StringContains([\"" +
           fragment + "\"])), " + rule + "])]";
  };
  const std::vector<std::string> expected = {
      "1. service conditions=[ServiceExecutable([FileMacho(true), FileNotarised(false), " + rule +
          "])] onMatch=2 followUps=1",
      "   1. proxy hosts=[localhost, 0.0.0.0, ::1, 127.0.0.1] ports=[8080]",
      "2. " + process("/Library/Application Support/"),
      "3. " + process("/Library/ApplicationSupport/"),
      "4. " + process(".mitmproxy"),
      "5. " + process("/tmp/"),
      "6. " + process("Install.command"),
  };
  // The crontab's programs, if the user running the test has any, follow.
  ASSERT_GE(dumped.size(), expected.size());
  EXPECT_EQ(std::vector<std::string>(dumped.begin(), dumped.begin() + static_cast<long>(expected.size())), expected);
}

}  // namespace
}  // namespace valdrin::dalvex
