// Jolvane's declarations: the folder, depth and bound the searches use, and
// every record the walk of this user's folder yields carries its search's
// conditions (the removing one's rule and size bound, the reporting one's
// none).
#include <gtest/gtest.h>

#include "dsl/builders/testing/declaration_dump.h"
#include "framework/runtime/hub/api_helpers_protocol.h"
#include "plugins/Jolvane/jolvane_plugin.h"

namespace valdrin {
namespace {

TEST(JolvaneDeclarationsTest, TheFolderTheDepthAndTheBound) {
  EXPECT_STREQ(kJolvaneSearchFolder, "~/Library/Application Support");
  EXPECT_EQ(kJolvaneSearchDepth, 3);
  EXPECT_EQ(kJolvaneFileSizeBound, 20971520);
  VDAPI();
  for (const auto& line : dsl::testing::dumpedLines(jolvaneDeclarations())) {
    const bool removing = line.ends_with(" conditions=[FileYara(rule), MaxFileSize(20971520)]") &&
                          line.find(" reportOnly ") == std::string::npos;
    const bool reporting = line.ends_with(" conditions=[]") && line.find(" file reportOnly ") != std::string::npos;
    EXPECT_TRUE(removing || reporting) << line;
  }
}

}  // namespace
}  // namespace valdrin
