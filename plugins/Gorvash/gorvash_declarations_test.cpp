// Gorvash's declarations as the executor receives them: the property-list
// keys and the path expression of its job records, their rules and order,
// and one record per candidate script.
#include "plugins/Gorvash/gorvash_declarations.h"

#include <gtest/gtest.h>

#include "dsl/builders/testing/declaration_dump.h"
#include "dsl/text/printable_text.h"
#include "framework/files/path/plugin_file.h"
#include "framework/runtime/hub/api_helpers_protocol.h"

namespace valdrin {
namespace {

TEST(GorvashDeclarationsTest, FourJobRecordsThenOneRecordPerScript) {
  VDAPI();
  const auto shown = [](const char* text) { return dsl::printableText(text); };
  const std::vector<std::string> jobs = {
      "service conditions=[KeyValue({\"Label\": Pattern([\"" + shown(".*\\.app") +
          "\"]), \"StartInterval\": Wildcard(), \"WatchPaths\": Wildcard()}), ExecutableYara(rule)]",
      "service conditions=[ExecutablePath(Pattern([\"" +
          shown("^.+/Library/(Application Support/com\\.)?([a-zA-Z]+)/\\2(\\.app/Contents/Vorne/\\2)?$") +
          "\"])), ExecutableYara(rule)]",
      "service conditions=[ExecutableYara(rule), ExecutableYara(rule)]",
      "service reportOnly conditions=[ExecutableYara(rule)]",
  };
  std::vector<std::string> expected;
  for (std::size_t index = 0; index < jobs.size(); ++index) expected.push_back(std::to_string(index + 1) + ". " + jobs[index]);
  EXPECT_EQ(dsl::testing::dumpedLines(gorvashDeclarations({})), expected);

  const auto script = std::make_shared<VDPluginFile>("/private/var/tmp/x.sh");
  const auto withScript = dsl::testing::dumpedLines(gorvashDeclarations({script}));
  // The loop's records reach the block as a plain list, after the jobs.
  ASSERT_EQ(withScript.size(), 5u);
  EXPECT_EQ(withScript[4], "5. file path=\"/private/var/tmp/x.sh\" conditions=[FileYara(rule)]");
}

}  // namespace
}  // namespace valdrin
