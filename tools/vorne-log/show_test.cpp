/*
 * Drives run() in process against a captured log and checks the exit status, output and error text
 * that each command line gives. The fixture writes three entries before each test, two in category
 * Runner and one in ValdrinPluginService, and the expected line counts follow from those. The log
 * path is handed over apart from the arguments, which lets a test make the default path differ
 * from the file that --file names.
 */
#include "tools/vorne-log/show.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include <nlohmann/json.hpp>

#include "platform/log/testing.h"

namespace vorne::log::tool {
namespace {

using ::testing::HasSubstr;

struct Outcome {
  int status;
  std::string out;
  std::string err;
};

Outcome runOn(const std::string& path, std::vector<std::string> arguments) {
  std::ostringstream out, err;
  const int status = run(arguments, path, out, err);
  return {status, out.str(), err.str()};
}

class VorneLogShow : public ::testing::Test {
 protected:
  void SetUp() override {
    Log("com.orvel.ValdrinFramework", "Runner").write(Type::Default, "Launching startup scan");
    // The one entry written as private: its text has to show as <private> unless --private is
    // given, and the digits are what the tests look for to catch a leak.
    Log("com.orvel.ValdrinFramework", "ValdrinPluginService").write(Type::Error, "token 1234", Privacy::Private);
    // Shares its category with the first entry but not its subsystem, so filtering by category
    // alone still gives two lines.
    Log("com.orvel.Other", "Runner").write(Type::Info, "other subsystem");
  }
  // Built with the fixture, before SetUp runs, so the entries written there land in this capture.
  testing::CapturedLog capture_;
};

TEST_F(VorneLogShow, PrintsOneReadableLinePerEntryWithPrivateTextRedacted) {
  const auto outcome = runOn(capture_.path(), {"show"});
  EXPECT_EQ(outcome.status, kExitSuccess);
  EXPECT_EQ(outcome.err, "");
  // Each entry ends in one line feed, so counting line feeds counts entries.
  EXPECT_EQ(std::count(outcome.out.begin(), outcome.out.end(), '\n'), 3);
  EXPECT_THAT(outcome.out, HasSubstr("<default> [com.orvel.ValdrinFramework:Runner] Launching startup scan\n"));
  EXPECT_THAT(outcome.out, HasSubstr("<error> [com.orvel.ValdrinFramework:ValdrinPluginService] <private>\n"));
  EXPECT_THAT(outcome.out, ::testing::Not(HasSubstr("1234")));
}

TEST_F(VorneLogShow, FiltersAndRevealsOnRequest) {
  // The subsystem matches two entries and the category narrows them to one, so both filters have
  // to hold together.
  auto outcome = runOn(capture_.path(), {"show", "--subsystem", "com.orvel.ValdrinFramework", "--category",
                                         "ValdrinPluginService", "--private"});
  EXPECT_EQ(outcome.status, kExitSuccess);
  EXPECT_THAT(outcome.out, ::testing::EndsWith("[com.orvel.ValdrinFramework:ValdrinPluginService] token 1234\n"));
  EXPECT_EQ(std::count(outcome.out.begin(), outcome.out.end(), '\n'), 1);

  outcome = runOn(capture_.path(), {"show", "--category", "Runner"});
  EXPECT_EQ(std::count(outcome.out.begin(), outcome.out.end(), '\n'), 2);
}

TEST_F(VorneLogShow, HelpListsEveryOption) {
  // Help is honoured with or without the command word, and also after another valid option.
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"--help"}, {"-h"}, {"show", "--help"}, {"show", "--private", "-h"}}) {
    SCOPED_TRACE(::testing::PrintToString(arguments));
    const auto outcome = runOn(capture_.path(), arguments);
    EXPECT_EQ(outcome.status, kExitSuccess);
    EXPECT_EQ(outcome.err, "");
    for (const char* option : {"usage: vorne-log show", "--file PATH", "--subsystem NAME", "--category NAME",
                               "--private", "--json", "--help"}) {
      EXPECT_THAT(outcome.out, HasSubstr(option));
    }
    // Asking for help must not print log entries as well.
    EXPECT_THAT(outcome.out, ::testing::Not(HasSubstr("Launching startup scan")));
  }
}

TEST_F(VorneLogShow, JsonGivesEveryEntryAsOneObjectIncludingThoseStillInTheWritersSegment) {
  // This process still holds its segment: the entries are not in the file yet.
  const auto outcome = runOn(capture_.path(), {"show", "--json"});
  EXPECT_EQ(outcome.status, kExitSuccess);
  EXPECT_EQ(outcome.err, "");
  std::istringstream lines(outcome.out);
  std::vector<nlohmann::json> entries;
  // parse throws on a line that is not a complete JSON value, so this loop also checks that no
  // object spans lines.
  for (std::string line; std::getline(lines, line);) entries.push_back(nlohmann::json::parse(line));
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0]["message"], "Launching startup scan");
  EXPECT_EQ(entries[0]["subsystem"], "com.orvel.ValdrinFramework");
  EXPECT_EQ(entries[0]["type"], "default");
  EXPECT_EQ(entries[1]["message"], "<private>");
  EXPECT_FALSE(entries[0].contains("writer_uid"));

  const auto revealed = runOn(capture_.path(), {"show", "--json", "--private", "--category", "ValdrinPluginService"});
  // The whole output parses as one document only because the category leaves a single entry; a
  // second object after it would make parse throw.
  EXPECT_EQ(nlohmann::json::parse(revealed.out)["message"], "token 1234");
}

TEST_F(VorneLogShow, ReadsTheFileItIsGiven) {
  // The default path does not exist, so success here shows that --file replaces it.
  const auto outcome = runOn("/nonexistent/system.log", {"show", "--file", capture_.path(), "--category", "Runner"});
  EXPECT_EQ(outcome.status, kExitSuccess);
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(std::count(outcome.out.begin(), outcome.out.end(), '\n'), 2);
  EXPECT_THAT(outcome.out, HasSubstr("Launching startup scan"));

  // The other way round: the default log is readable, yet a missing --file must fail and not fall
  // back to it.
  const auto missing = runOn(capture_.path(), {"show", "--file", capture_.path() + ".missing"});
  EXPECT_EQ(missing.status, kExitUnreadable);
  EXPECT_THAT(missing.err, HasSubstr("cannot read " + capture_.path() + ".missing"));
}

TEST_F(VorneLogShow, RejectsBadArgumentsAndUnreadableFiles) {
  // No command, an unknown command, an unknown option, and each option that takes a value given
  // without one.
  const std::vector<std::vector<std::string>> bad = {
      {}, {"list"}, {"show", "--subsystem"}, {"show", "--verbose"}, {"show", "--category"}, {"show", "--file"}};
  for (const auto& arguments : bad) {
    const auto outcome = runOn(capture_.path(), arguments);
    EXPECT_EQ(outcome.status, kExitUsage);
    EXPECT_THAT(outcome.err, HasSubstr("usage: vorne-log show"));
    EXPECT_EQ(outcome.out, "");
  }
  const auto outcome = runOn(capture_.path() + ".missing", {"show"});
  EXPECT_EQ(outcome.status, kExitUnreadable);
  EXPECT_THAT(outcome.err, HasSubstr("cannot read " + capture_.path() + ".missing: No such file or directory"));
}

}  // namespace
}  // namespace vorne::log::tool
