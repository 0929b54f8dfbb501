// The tracer's files in a temporary log folder (root's file and a user's,
// merged by the reader), and the capture that tests use. Acting as another
// user needs root, as the system services do.

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/messagetracer/files.h"
#include "platform/messagetracer/reader.h"
#include "platform/messagetracer/testing.h"
#include "platform/messagetracer/tracer.h"

namespace vorne::messagetracer {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Any uid but root's would do; the file name the test expects below spells out the same number.
constexpr uid_t kUser = 65534;

std::vector<std::string> domainsOf(const ReadResult& result) {
  std::vector<std::string> domains;
  for (const auto& record : result.records) domains.push_back(record.domain);
  return domains;
}

// Uses lstat, so a link put in the file's place would show its own mode, and keeps the set-id and
// sticky bits along with the permissions.
mode_t modeOf(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
  return status.st_mode & 07777;
}

class MessageTracerFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // TearDown still runs after a skip, and base_ is then empty, which is why it checks before
    // removing anything.
    if (::geteuid() != 0) GTEST_SKIP() << "acting as another user needs root";
    std::string pattern = "/tmp/vorne-tracer-files-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    base_ = pattern;
    ASSERT_EQ(::chmod(base_.c_str(), 0755), 0);  // users must reach the log folder inside
    // The log folder itself is not made here; the first append has to create it.
    location_ = {base_ + "/vorne"};
  }
  void TearDown() override {
    if (!base_.empty()) std::filesystem::remove_all(base_);
  }

  // Records in a child that has become `uid` (all ids, no supplementary groups).
  void recordAs(uid_t uid, const std::string& domain) const {
    // Giving up root cannot be undone, so it happens in a child and the test process stays root.
    const pid_t child = ::fork();
    if (child == 0) {
      int status = 99;
      // The order matters: once the uids are changed the process may no longer change its groups,
      // so the uid goes last.
      if (::setgroups(0, nullptr) == 0 && ::setresgid(uid, uid, uid) == 0 && ::setresuid(uid, uid, uid) == 0) {
        internal::appendRecord(location_, domain, 5, {"k", "v"});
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

TEST_F(MessageTracerFiles, RootAndUsersWriteTheirOwnFilesAndAUserCannotPassAsRoot) {
  // Root writes first, so its record has the earlier time and comes before the user's in the
  // merged result.
  internal::appendRecord(location_, "root.domain", 5, {"k", "v"});
  recordAs(kUser, "user.domain");
  const std::string userFile = location_.folder + "/users/65534.messagetracer.log";
  EXPECT_EQ(modeOf(location_.folder + "/messagetracer.log"), 0640u);
  EXPECT_EQ(modeOf(userFile), 0600u);
  {
    std::ofstream out(userFile, std::ios::app);
    // The forged line claims uid 0 and a time of "0000", which sorts before any real date. It
    // therefore comes first, yet must carry the file owner's uid. The second line only adds to
    // malformedLines.
    out << R"({"time":"0000","domain":"forged","level":5,"pid":1,"uid":0,"values":{}})" << "\nnot json\n";
  }
  const auto result = internal::readLocation(location_, std::nullopt);
  ASSERT_THAT(domainsOf(result), ElementsAre("forged", "root.domain", "user.domain"));
  EXPECT_EQ(result.records[0].uid, kUser);
  EXPECT_EQ(result.records[1].uid, 0u);
  EXPECT_EQ(result.records[2].uid, kUser);
  EXPECT_EQ(result.malformedLines, 1u);
  EXPECT_THAT(domainsOf(internal::readLocation(location_, "root.domain")), ElementsAre("root.domain"));
}

// Of the four records three have the domain com.x.error, and one of those lacks the key, so
// values() gives two texts. The redirection is looked at before the machine check, so this runs on
// any host.
TEST(MessageTracerCapture, RecordsComeBackByDomainAndKey) {
  testing::CapturedRecords capture;
  EXPECT_THAT(capture.records(), IsEmpty());
  logKeyed("com.x.error", 5, {"com.x.message", "first"});
  logKeyed("com.x.other", 5, {"com.x.message", "elsewhere"});
  logKeyed("com.x.error", 5, {"com.x.unrelated", "no message"});
  logKeyed("com.x.error", 5, {"com.x.message", "second"});
  EXPECT_EQ(capture.records().size(), 4u);
  EXPECT_EQ(capture.records("com.x.error").size(), 3u);
  EXPECT_THAT(capture.values("com.x.error", "com.x.message"), ElementsAre("first", "second"));
  EXPECT_EQ(readRecords(capture.path(), "com.x.other").records.at(0).value("com.x.message"), "elsewhere");
}

TEST(MessageTracerCapture, ARecordingLeavesErrnoAlone) {
  testing::CapturedRecords capture;
  // Set after the capture is made, because making its folder may itself change errno.
  errno = EBADF;
  logKeyed("d", 5, {"k", "v"});
  EXPECT_EQ(errno, EBADF);
}

}  // namespace
}  // namespace vorne::messagetracer
