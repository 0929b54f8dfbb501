// The job API against the machine's own servio: a loaded daemon with its
// pid, killed through the process held from the listing, then unloaded.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "framework/files/path/testing/recording_links.h"
#include "framework/system/process/process_api.h"
#include "framework/system/servio/servio_api.h"
#include "framework/system/servio/servio_error.h"
#include "framework/system/servio/testing/servio_doubles.h"
#include "platform/log/testing.h"
#include "platform/servio/servio_client.h"
#include "platform/servio/testing/machine_servio.h"

namespace valdrin {
namespace {

using vorne::servio::testing::eventually;

std::shared_ptr<ValdrinServioDaemonAgentProtocol> loadedJob(ValdrinPluginServioAPI& api, const std::string& label) {
  for (const auto& job : api.getLoadedDaemons()) {
    if (job->label() == label) return job;
  }
  return nullptr;
}

TEST(ServioAPIWithServio, ListsKillsAndUnloadsALoadedDaemon) {
  vorne::log::testing::CapturedLog log;
  vorne::servio::testing::writeJob(
      "/Library/LaunchDaemons/com.test.kept.plist",
      vorne::servio::testing::job("com.test.kept", {"/bin/sleep", "1000"}, {{"KeepAlive", vorne::Value(true)}}));
  vorne::servio::testing::RunningServio servio(SERVIO_PROGRAM);
  testing::RecordingFileAPILinks files;
  testing::RecordingJobReporter reporter;
  ValdrinPluginServioAPI api(files.api, std::make_shared<ValdrinPluginProcessAPI>());

  ASSERT_TRUE(eventually([&] {
    const auto job = loadedJob(api, "com.test.kept");
    return job && job->asProcess();
  }));
  const auto job = loadedJob(api, "com.test.kept");
  const auto pid = job->asProcess()->getPid();
  EXPECT_EQ(job->executable()->getPath(), "/bin/sleep");
  EXPECT_EQ(job->arguments(), std::vector<std::string>{"1000"});

  job->killExecutable();
  EXPECT_TRUE(eventually([&] {
    const auto now = loadedJob(api, "com.test.kept");
    const auto process = now ? now->asProcess() : nullptr;
    return process && process->getPid() != pid;
  }));
  // The old job object still holds the ended process: killing again reaches
  // nothing, whatever now runs under that pid.
  EXPECT_ANY_THROW(job->killExecutable());

  job->unload();
  EXPECT_FALSE(loadedJob(api, "com.test.kept"));
  ASSERT_FALSE(reporter.events().empty());
  EXPECT_EQ(reporter.events().back()->statuses.at(0).statusCode(), ValdrinPluginCompletionStatus::Code::Success);
  try {
    job->unload();
    ADD_FAILURE() << "a second unload";
  } catch (const VDServioError& error) {
    EXPECT_EQ(error.errorCase(), VDServioError::JobNotLoaded);
  }
}

// The agents servio runs for the console user (uid 501), from a system
// folder and from the user's own, are unloaded by root where they run.
TEST(ServioAPIWithServio, RootUnloadsTheConsoleUsersAgentsInTheirDomain) {
  vorne::log::testing::CapturedLog log;
  using vorne::servio::testing::userJobLoaded;
  using vorne::servio::testing::userJobRunning;
  // The product's own agents would start scans of their own.
  vorne::servio::testing::takeOutJobFiles("com.orvel.");
  const vorne::Dictionary kept{{"KeepAlive", vorne::Value(true)}};
  vorne::servio::testing::writeJob("/Library/LaunchAgents/com.test.system.plist",
                                   vorne::servio::testing::job("com.test.system", {"/bin/sleep", "1000"}, kept));
  const std::string own = "/Users/avery/Library/LaunchAgents/com.test.own.plist";
  vorne::servio::testing::writeJob(own, vorne::servio::testing::job("com.test.own", {"/bin/sleep", "1000"}, kept));
  ASSERT_EQ(::chown(own.c_str(), 501, 20), 0);
  vorne::servio::testing::RunningServio servio(SERVIO_PROGRAM);
  ASSERT_TRUE(eventually([] { return userJobRunning(501, "com.test.system") && userJobRunning(501, "com.test.own"); }));

  testing::RecordingFileAPILinks files;
  ValdrinPluginServioAPI api(files.api, std::make_shared<ValdrinPluginProcessAPI>());
  const auto find = [](const ValdrinPluginServioAPIProtocol::Jobs& jobs, const std::string& label) {
    for (const auto& job : jobs) {
      if (job->label() == label) return job;
    }
    return std::shared_ptr<ValdrinServioDaemonAgentProtocol>();
  };
  const auto systemAgent = find(api.getLaunchAgents(), "com.test.system");
  const auto ownAgent = find(api.getLaunchAgents("avery"), "com.test.own");
  ASSERT_TRUE(systemAgent && ownAgent);
  // Root's own domain never had them.
  EXPECT_FALSE(find(api.getLoadedAgents(), "com.test.system"));
  EXPECT_TRUE(ownAgent->asProcess());

  EXPECT_NO_THROW(systemAgent->unload());
  EXPECT_FALSE(userJobLoaded(501, "com.test.system"));
  EXPECT_NO_THROW(ownAgent->unload());
  EXPECT_FALSE(userJobLoaded(501, "com.test.own"));
  try {
    ownAgent->unload();
    ADD_FAILURE() << "a second unload";
  } catch (const VDServioError& error) {
    EXPECT_EQ(error.errorCase(), VDServioError::JobNotLoaded);
  }
}

}  // namespace
}  // namespace valdrin
