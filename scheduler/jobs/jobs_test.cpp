// The job descriptions as the build installs them: what each job starts, the
// variable it sets, and the timing of the activities of the two long-running jobs.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

#include "platform/activity/activity_criteria.h"
#include "platform/values/plist_io.h"

namespace {

using vorne::Value;
using vorne::activity::readJobDescriptionCriteria;

// Reads the whole file and parses it. A file that cannot be opened is not reported here; the
// parser then gets an empty text.
Value readJob(const std::string& label) {
  std::ifstream file(std::string(JOBS_DIR) + "/" + label + ".plist");
  std::stringstream text;
  text << file.rdbuf();
  return vorne::readPropertyList(text.str());
}

// Returns a reference into the dictionary, or to a shared null value when the key is missing, so
// callers can compare without a check. The argument must really be a dictionary and must outlive
// the reference.
const Value& member(const Value& dictionary, const std::string& key) {
  static const Value none;
  auto found = dictionary.asDictionary()->find(key);
  return found == dictionary.asDictionary()->end() ? none : found->second;
}

TEST(SchedulerJobsTest, EachJobStartsTheSchedulerWithItsOneVariable) {
  struct Case {
    const char* label;
    const char* variable;
    const char* folder;  // empty: no activities, so no job description is named
  };
  const std::vector<Case> cases = {
      {"com.orvel.Valdrin.daemon", "CHECK_IN", DAEMONS_DIR},
      {"com.orvel.Valdrin.agent", "CHECK_IN", AGENTS_DIR},
      {"com.orvel.Valdrin.startup", "START_UP", ""},
      {"com.orvel.Valdrin.login", "LOGIN", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Value job = readJob(c.label);
    EXPECT_EQ(member(job, "Label"), Value(c.label));
    EXPECT_EQ(member(job, "ProgramArguments"), Value(vorne::Array{Value(SCHEDULER_PROGRAM)}));
    const Value& environment = member(job, "EnvironmentVariables");
    // Stops the test here if the entry is missing, because the lookups below dereference the
    // dictionary.
    ASSERT_TRUE(environment.asDictionary());
    // Collects which of the four mode variables the job sets. Comparing the set with a single name
    // proves both that the expected one is there and that the other three are not; other
    // variables, such as the job description path, do not count.
    std::set<std::string> modeVariables;
    for (const char* variable : {"CHECK_IN", "START_UP", "LOGIN", "INSTALLER"}) {
      if (environment.asDictionary()->count(variable)) modeVariables.insert(variable);
    }
    EXPECT_EQ(modeVariables, std::set<std::string>{c.variable});
    if (*c.folder) {
      // The path must name the job's own installed file: for the agent, AGENTS_DIR followed by
      // "/com.orvel.Valdrin.agent.plist".
      EXPECT_EQ(member(environment, vorne::activity::kJobDescriptionVariable),
                Value(std::string(c.folder) + "/" + c.label + ".plist"));
    } else {
      // Jobs without activities must leave the variable out; member() then gives the null value.
      EXPECT_TRUE(member(environment, vorne::activity::kJobDescriptionVariable).isNull());
    }
  }
}

TEST(SchedulerJobsTest, TheLongRunningJobsTimeTheirFourActivities) {
  for (const std::string role : {"daemon", "agent"}) {
    SCOPED_TRACE(role);
    auto table = readJobDescriptionCriteria(std::string(JOBS_DIR) + "/com.orvel.Valdrin." + role + ".plist");
    // Problems found while reading are checked first, as they would explain a missing activity
    // further down.
    EXPECT_TRUE(table.problems.empty());
    std::vector<std::string> identifiers;
    for (const auto& [identifier, criteria] : table.activities) identifiers.push_back(identifier);
    const std::string prefix = "com.orvel.Valdrin.PluginService." + role;
    // The list is in byte order, where "." comes before "F", so the identifiers under
    // "com.orvel.Valdrin." precede the one under "com.orvel.ValdrinFramework.". That last
    // identifier is the same for both roles.
    EXPECT_EQ(identifiers, (std::vector<std::string>{prefix + ".fast.scan", prefix + ".scan", prefix + ".slow.scan",
                                                     "com.orvel.ValdrinFramework.PluginService.scan"}));
    // Higher priority scans come more often.
    EXPECT_LT(table.activities.at(prefix + ".fast.scan").interval, table.activities.at(prefix + ".scan").interval);
    // Together with the comparison above this gives fast < plain < slow. The fourth activity's
    // interval is not compared. at() throws for a missing identifier, which also fails the test.
    EXPECT_LT(table.activities.at(prefix + ".scan").interval, table.activities.at(prefix + ".slow.scan").interval);
  }
}

}  // namespace
