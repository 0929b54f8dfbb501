// Cindrel's declarations as the executor receives them: the block's own file
// declarations first (entries 17, 18 with the rule, and 19), then the job
// record, then what its loops and its optional add, in their order (the nine
// fixed places, the cache file, the configuration and name hits).
#include "plugins/Cindrel/cindrel_declarations.h"

#include <gtest/gtest.h>

#include "dsl/builders/testing/declaration_dump.h"
#include "dsl/conditions/yara_rule_cache.h"
#include "dsl/text/printable_text.h"
#include "framework/runtime/hub/api_helpers_protocol.h"
#include "framework/files/path/path_api.h"
#include "framework/runtime/utilities/tilde.h"
#include "plugins/Cindrel/cindrel_table.h"

namespace valdrin {
namespace {

TEST(CindrelDeclarationsTest, TheFilesInTheirOrderThenTheJobRecord) {
  VDAPI();
  cindrel::RunFindings found;
  found.cacheFilePath = "/var/folders/cache/" + cindrel::cacheFileName();
  found.configurationHits = {VDAPI().file()->getEntry("/etc/config-hit")};
  found.nameHitPaths = {"/var/tmp/name-hit"};
  const auto rule = dsl::yaraMatcher("rule cindrel_declarations_test { condition: false }");

  std::vector<std::string> expected;
  const auto file = [&](const std::string& path, const std::string& conditions) {
    expected.push_back(std::to_string(expected.size() + 1) + ". file path=\"" + dsl::printableText(path) +
                       "\" conditions=[" + conditions + "]");
  };
  file(expandingTildeInPath(cindrel::removedPath()), "");
  file(expandingTildeInPath(cindrel::pathRemovedWhenMatching()), "FileYara(rule)");
  file(expandingTildeInPath(cindrel::lastRemovedPath()), "");
  expected.push_back(std::to_string(expected.size() + 1) + ". service conditions=[ExecutableYara(rule)]");
  ASSERT_EQ(cindrel::fixedPaths().size(), 9u);
  for (const auto& path : cindrel::fixedPaths()) file(expandingTildeInPath(path), "");
  file(*found.cacheFilePath, "");
  file("/etc/config-hit", "");
  file("/var/tmp/name-hit", "");
  EXPECT_EQ(dsl::testing::dumpedLines(cindrel::declarations(rule, found)), expected);
}

}  // namespace
}  // namespace valdrin
