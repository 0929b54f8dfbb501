/*
 * Checks the tracer command through run(), so choosing the command by its first word is covered
 * along with the printing. Each test starts with two captured records in different domains and
 * names their file with --file, since the default path given to run() does not exist.
 */
#include "tools/vorne-log/tracer_command.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "platform/log/testing.h"
#include "platform/messagetracer/testing.h"
#include "platform/messagetracer/tracer.h"
#include "tools/vorne-log/show.h"

namespace vorne::log::tool {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

class VorneLogTracer : public ::testing::Test {
 protected:
  void SetUp() override {
    vorne::messagetracer::logKeyed("com.orvel.znkv3.error", 5, {"com.orvel.message.error", "Error removing file x"});
    vorne::messagetracer::logKeyed("com.orvel.znkv3.family", 5, {"com.orvel.message.family_removed", "Fam"});
  }

  int runWith(std::vector<std::string> arguments) {
    // The streams outlive a call, so they are emptied first; otherwise the filtered run below
    // would still hold the family_removed record of the unfiltered one.
    out_.str("");
    err_.str("");
    return run(arguments, "/nonexistent", out_, err_);
  }

  testing::CapturedLog log_;
  vorne::messagetracer::testing::CapturedRecords tracer_;
  std::ostringstream out_, err_;
};

TEST_F(VorneLogTracer, PrintsEachRecordAsOneJsonLineFilteredByDomain) {
  ASSERT_EQ(runWith({"tracer", "--file", tracer_.path()}), kExitSuccess);
  // Copied because the next runWith empties out_.
  const std::string all = out_.str();
  EXPECT_EQ(std::count(all.begin(), all.end(), '\n'), 2);
  ASSERT_EQ(runWith({"tracer", "--domain", "com.orvel.znkv3.error", "--file", tracer_.path()}), kExitSuccess);
  EXPECT_THAT(out_.str(), HasSubstr(R"("domain":"com.orvel.znkv3.error","level":5)"));
  // The two closing braces pin `values` as the last member of the record's object.
  EXPECT_THAT(out_.str(), HasSubstr(R"("values":{"com.orvel.message.error":"Error removing file x"}})"));
  EXPECT_THAT(out_.str(), Not(HasSubstr("family_removed")));
}

TEST_F(VorneLogTracer, BadArgumentsAndUnreadableFilesAreReported) {
  const struct {
    std::vector<std::string> arguments;
    int status;
    const char* message;
  } cases[] = {
      {{"tracer", "--domain"}, kExitUsage, "--domain needs a name"},
      {{"tracer", "--name", "x"}, kExitUsage, "unknown option '--name'"},
      {{"tracer", "--file", "/nonexistent/messagetracer.log"}, kExitUnreadable,
       "cannot read /nonexistent/messagetracer.log"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(runWith(c.arguments), c.status);
    EXPECT_THAT(err_.str(), HasSubstr(c.message));
  }
}

}  // namespace
}  // namespace vorne::log::tool
