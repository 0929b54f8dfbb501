// The sink's files in a temporary log folder: root's file and the users'
// files under the log's rules, the reader that merges them, and the test
// destination. Acting as another user needs root, as the system services do.

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "platform/analytics/analytics.h"
#include "platform/analytics/reader.h"
#include "platform/analytics/sink.h"
#include "platform/log/reader.h"
#include "platform/log/testing.h"

namespace vorne::analytics {
namespace {

using ::testing::ElementsAre;
using vorne::json::Json;

constexpr uid_t kUser = 65534;

std::vector<std::string> namesOf(const ReadResult& result) {
  std::vector<std::string> names;
  for (const auto& event : result.events) names.push_back(event["name"].get<std::string>());
  return names;
}

mode_t modeOf(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
  return status.st_mode & 07777;
}

std::string readWhole(const std::string& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), {}};
}

class AnalyticsSink : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "acting as another user needs root";
    std::string pattern = "/tmp/vorne-analytics-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    base_ = pattern;
    ASSERT_EQ(::chmod(base_.c_str(), 0755), 0);  // users must reach the log folder inside
    location_ = {base_ + "/vorne"};
  }
  void TearDown() override {
    if (!base_.empty()) std::filesystem::remove_all(base_);
  }

  std::string rootFile() const { return location_.folder + "/analytics.log"; }
  std::string userFile(uid_t uid) const { return location_.folder + "/users/" + std::to_string(uid) + ".analytics.log"; }

  void sendAsRoot(const std::string& name) const { internal::appendEvent(location_, name, {{"k", 1}}); }

  // Sends in a child that has become `uid` (all ids, no supplementary groups).
  void sendAs(uid_t uid, const std::string& name) const {
    const pid_t child = ::fork();
    if (child == 0) {
      int status = 99;
      if (::setgroups(0, nullptr) == 0 && ::setresgid(uid, uid, uid) == 0 && ::setresuid(uid, uid, uid) == 0) {
        ::umask(0777);  // the file's mode must not depend on it
        internal::appendEvent(location_, name, {{"k", 1}});
        status = 0;
      }
      ::_exit(status);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }

  std::string base_;
  vorne::log::internal::LogLocation location_;
};

TEST_F(AnalyticsSink, RootAndUsersWriteTheirOwnFilesWithTheirModes) {
  const mode_t previous = ::umask(0777);
  sendAsRoot("root.event");
  ::umask(previous);
  sendAs(kUser, "user.event");
  EXPECT_EQ(modeOf(rootFile()), 0640u);
  EXPECT_EQ(modeOf(userFile(kUser)), 0600u);
  const auto result = internal::readLocation(location_, std::nullopt);
  ASSERT_THAT(namesOf(result), ElementsAre("root.event", "user.event"));
  EXPECT_EQ(result.events[0]["uid"], 0u);
  EXPECT_EQ(result.events[1]["uid"], kUser);
  EXPECT_EQ(result.events[0]["pid"], ::getpid());
  EXPECT_THAT(namesOf(internal::readLocation(location_, "user.event")), ElementsAre("user.event"));
}

TEST_F(AnalyticsSink, AUsersLinesCannotPassAsRoots) {
  sendAsRoot("root.event");
  // A user writes a line that claims root's uid into their own file.
  const std::string forged = R"({"time":"0000","name":"forged","pid":1,"uid":0,"payload":{},"types":{}})"
                             "\nnot json\n";
  sendAs(kUser, "user.event");
  {
    std::ofstream out(userFile(kUser), std::ios::app);
    out << forged;
  }
  const auto result = internal::readLocation(location_, std::nullopt);
  ASSERT_THAT(namesOf(result), ElementsAre("forged", "root.event", "user.event"));
  EXPECT_EQ(result.events[0]["uid"], kUser);
  EXPECT_EQ(result.malformedLines, 1u);
}

TEST_F(AnalyticsSink, PlantedNamesAreNeverWrittenThroughOrRead) {
  sendAsRoot("root.event");  // makes the folders
  const std::string outside = base_ + "/outside";
  { std::ofstream(outside) << "untouched\n"; }
  ASSERT_EQ(::chown(outside.c_str(), kUser, kUser), 0);
  // A link under the user's name, and a hard link of a file the user owns.
  ASSERT_EQ(::symlink(outside.c_str(), userFile(kUser).c_str()), 0);
  sendAs(kUser, "through.link");
  ASSERT_EQ(::unlink(userFile(kUser).c_str()), 0);
  ASSERT_EQ(::link(outside.c_str(), userFile(kUser).c_str()), 0);
  sendAs(kUser, "through.hardlink");
  EXPECT_EQ(readWhole(outside), "untouched\n");
  EXPECT_THAT(namesOf(internal::readLocation(location_, std::nullopt)), ElementsAre("root.event"));
  // Root's own file is never followed through a link either.
  ASSERT_EQ(::unlink(rootFile().c_str()), 0);
  ASSERT_EQ(::symlink(outside.c_str(), rootFile().c_str()), 0);
  sendAsRoot("root.through.link");
  EXPECT_EQ(readWhole(outside), "untouched\n");
  EXPECT_THROW(internal::readLocation(location_, std::nullopt), vorne::log::ReadError);
}

TEST_F(AnalyticsSink, AUserWithoutTheUsersFolderLosesTheEventQuietly) {
  ASSERT_EQ(::mkdir(location_.folder.c_str(), 0755), 0);
  sendAs(kUser, "lost");
  EXPECT_FALSE(std::filesystem::exists(location_.folder + "/users"));
}

TEST(AnalyticsTestDestination, SendGoesToTheRedirectedFileAndLogsWhatItLeftOut) {
  vorne::log::testing::CapturedLog log;
  const std::string path = log.path() + ".analytics";
  setDestinationForTesting(path);
  send("first", {{"n", 1}, {"date", vorne::Date{}}});
  send("second", {});
  setDestinationForTesting(std::nullopt);
  const auto result = readEvents(path);
  std::filesystem::remove(path);
  ASSERT_THAT(namesOf(result), ElementsAre("first", "second"));
  EXPECT_EQ(result.events[0]["payload"], Json::parse(R"({"n":1})"));
  EXPECT_THAT(log.messages(), ElementsAre("event first: payload entry date has no analytics form and was left out"));
}

TEST(AnalyticsTestDestination, TheKeptFileIsLeftForANewOneWhenRotatedButNeverForALink) {
  // The file stays open between events and is looked at again after at most
  // 100 ms: a rotation must not send later events into the rotated file, and
  // a link planted in its place must not be written through.
  vorne::log::testing::CapturedLog log;
  const std::string path = log.path() + ".analytics";
  const std::string rotated = path + ".1";
  const std::string target = log.path() + ".target";
  const auto waitForRecheck = [] { ::usleep(150 * 1000); };
  setDestinationForTesting(path);
  send("first", {});
  std::filesystem::rename(path, rotated);
  waitForRecheck();
  send("second", {});
  EXPECT_THAT(namesOf(readEvents(rotated)), ElementsAre("first"));
  EXPECT_THAT(namesOf(readEvents(path)), ElementsAre("second"));
  std::filesystem::remove(path);
  std::ofstream(target).flush();
  std::filesystem::create_symlink(target, path);
  waitForRecheck();
  send("third", {});
  setDestinationForTesting(std::nullopt);
  EXPECT_EQ(readWhole(target), "");
  for (const auto& file : {path, rotated, target}) std::filesystem::remove(file);
}

}  // namespace
}  // namespace vorne::analytics
