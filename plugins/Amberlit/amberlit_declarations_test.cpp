// Amberlit's app-extension declarations as the executor receives them: the
// rule sets of each, and which only report. (The folder searches follow only
// as root and only for folders a machine holds.)
#include "plugins/Amberlit/amberlit_remediations.h"

#include <gtest/gtest.h>

#include "dsl/builders/testing/declaration_dump.h"
#include "framework/runtime/hub/api_helpers_protocol.h"

namespace valdrin {
namespace {

TEST(AmberlitDeclarationsTest, FourExtensionRecordsInTheirOrder) {
  VDAPI();
  const auto dumped = dsl::testing::dumpedLines(amberlitRemediations());
  const std::vector<std::string> expected = {
      "lorwynAppExtension conditions=[ExtensionBinaryYara(rule)]",
      "lorwynAppExtension conditions=[ExtensionBinaryYara(rule), JavaScriptYara(rule)]",
      "lorwynAppExtension reportOnly conditions=[JavaScriptYara(rule)]",
      "lorwynAppExtension reportOnly conditions=[ExtensionBinaryYara(rule)]",
  };
  // Folder searches (files) lead the list when there are any.
  ASSERT_GE(dumped.size(), expected.size());
  const std::vector<std::string> last(dumped.end() - static_cast<long>(expected.size()), dumped.end());
  for (std::size_t index = 0; index < expected.size(); ++index) {
    EXPECT_TRUE(last[index].ends_with(expected[index])) << last[index];
  }
}

}  // namespace
}  // namespace valdrin
