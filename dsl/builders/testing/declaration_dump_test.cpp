// The declaration dump: kinds, tags, flags, counts, follow-ups indented,
// and paths from the machine escaped.

#include "dsl/builders/testing/declaration_dump.h"

#include <gtest/gtest.h>

#include "dsl/builders/builders.h"

namespace valdrin::dsl::testing {
namespace {

// One declaration covers all five kinds, with two conditions on one record, nested follow-ups and
// a ready-made list as the last component. That list's file record has no path, which gives
// path=none.
TEST(DeclarationDumpTest, ShowsEveryRecordAsTheExecutorGetsIt) {
  const Remediations declared(
      Service("agent", ArgumentCount(2), ArgumentCount(3))
          .reportOnly()
          .deleteBundleToo()
          .onMatch([](const auto&) { return std::vector<AnyRemediationConvertible>{}; })
          .followUps(Proxy({"127.0.0.1", "localhost"}, {8080}), Process().deleteExecutable()),
      Process(ProcessName(Value::String("x"))).includePlatform(),
      File("/tmp/line\nbreak", MaxFileSize(1)).reportOnly(), LorwynAppExtension(),
      RemediationList{FileRemediation{.tag = "t"}});
  // The file is declared third but expected first: the numbers follow the built list, not the
  // order written above. The line break in its path must come out as the four characters \x0a, or
  // the record would cover two lines.
  EXPECT_EQ(dumpDeclarations(declared),
            "1. file reportOnly path=\"/tmp/line\\x0abreak\" conditions=[MaxFileSize(1)]\n"
            "2. service tag=\"agent\" reportOnly deleteBundleToo conditions=[ArgumentCount(2), ArgumentCount(3)] "
            "onMatch=1 followUps=2\n"
            "   1. proxy hosts=[127.0.0.1, localhost] ports=[8080]\n"
            "   2. process deleteExecutable conditions=[]\n"
            "3. process includePlatform conditions=[ProcessName(String([\"x\"]))]\n"
            "4. lorwynAppExtension conditions=[]\n"
            "5. file tag=\"t\" path=none conditions=[]\n");
}

}  // namespace
}  // namespace valdrin::dsl::testing
