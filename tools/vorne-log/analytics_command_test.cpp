/*
 * Runs the analytics command through the tool's own entry point and checks output, messages and
 * exit status. The fixture first sends two events to a file of its own, which the tests then name
 * with --file.
 */
#include "tools/vorne-log/analytics_command.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "platform/analytics/analytics.h"
#include "platform/log/testing.h"
#include "tools/vorne-log/show.h"

namespace vorne::log::tool {
namespace {

using ::testing::HasSubstr;

class VorneLogAnalytics : public ::testing::Test {
 protected:
  void SetUp() override {
    // Built from the captured log's path, so the events file sits beside that log.
    path_ = capture_.path() + ".analytics";
    vorne::analytics::setDestinationForTesting(path_);
    vorne::analytics::send("com.orvel.first", {{"n", 1}});
    vorne::analytics::send("com.orvel.second", {{"ok", true}});
    // Ends the redirection once both events are sent.
    vorne::analytics::setDestinationForTesting(std::nullopt);
  }
  void TearDown() override { std::filesystem::remove(path_); }

  int runWith(std::vector<std::string> arguments) {
    // Both streams are emptied first, so a check sees only the latest run.
    out_.str("");
    err_.str("");
    // The path given here serves only the show command; analytics has its own default.
    return run(arguments, "/nonexistent", out_, err_);
  }

  testing::CapturedLog capture_;
  std::string path_;
  std::ostringstream out_, err_;
};

TEST_F(VorneLogAnalytics, PrintsEachEventAsOneJsonLineFilteredByName) {
  ASSERT_EQ(runWith({"analytics", "--file", path_}), kExitSuccess);
  const std::string all = out_.str();
  EXPECT_EQ(std::count(all.begin(), all.end(), '\n'), 2);
  EXPECT_THAT(out_.str(), HasSubstr(R"("name":"com.orvel.first")"));
  ASSERT_EQ(runWith({"analytics", "--name", "com.orvel.second", "--file", path_}), kExitSuccess);
  // The payload comes with a map of its value types, and the closing brace shows that the two end
  // the line.
  EXPECT_THAT(out_.str(), HasSubstr(R"("payload":{"ok":true},"types":{"ok":"Boolean"}})"));
  EXPECT_THAT(out_.str(), ::testing::Not(HasSubstr("com.orvel.first")));
}

TEST_F(VorneLogAnalytics, BadArgumentsAndUnreadableFilesAreReported) {
  // The first two cases fail while the options are parsed, the third only when the file is read.
  const struct {
    std::vector<std::string> arguments;
    int status;
    const char* message;
  } cases[] = {
      {{"analytics", "--name"}, kExitUsage, "--name needs a name"},
      {{"analytics", "--bogus"}, kExitUsage, "unknown option '--bogus'"},
      {{"analytics", "--file", "/nonexistent/analytics.log"}, kExitUnreadable, "cannot read /nonexistent/analytics.log"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(runWith(c.arguments), c.status);
    EXPECT_THAT(err_.str(), HasSubstr(c.message));
  }
}

}  // namespace
}  // namespace vorne::log::tool
