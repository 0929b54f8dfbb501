// The users' logs beside the system log, in a temporary log folder: writers
// that are not root, and readers that merge what they may read. Acting as
// another user needs root, as the system services do.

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

#include "platform/log/location.h"
#include "platform/log/log.h"

namespace vorne::log::internal {
namespace {

using ::testing::ElementsAre;
using ::testing::Optional;

constexpr uid_t kUser = 65534;
constexpr uid_t kOtherUser = 65533;

TEST(UserLogName, OnlyPlainDecimalUidsOtherThanRoot) {
  EXPECT_EQ(userLogName(kUser), "65534.log");
  const std::pair<const char*, std::optional<uid_t>> cases[] = {
      {"1.log", 1},          {"65534.log", 65534},  {"4294967295.log", 4294967295u},
      {"0.log", {}},         {"01.log", {}},        {"4294967296.log", {}},
      {"-1.log", {}},        {"+1.log", {}},        {"1 .log", {}},
      {"1.log.bak", {}},     {".log", {}},          {"1.txt", {}},
      {"../1.log", {}},      {"1/2.log", {}},       {"", {}},
  };
  for (const auto& [name, uid] : cases) {
    EXPECT_EQ(uidFromUserLogName(name), uid) << name;
  }
}

std::string readWhole(const std::string& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), {}};
}

// An entry line as a writer would store it, at a chosen time.
std::string storedLine(const std::string& time, const std::string& message) {
  Entry entry;
  entry.time = time;
  entry.pid = 1;
  entry.process = "planted";
  entry.subsystem = "s";
  entry.category = "c";
  entry.message = message;
  return encodeEntry(entry) + '\n';
}

void plantFile(const std::string& path, uid_t owner, mode_t mode, const std::string& content) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
  ASSERT_EQ(::fchown(fd, owner, owner), 0);
  ASSERT_EQ(::fchmod(fd, mode), 0);
  ::close(fd);
}

mode_t modeOf(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
  return status.st_mode & 07777;
}

std::vector<std::string> messagesOf(const std::vector<Entry>& entries) {
  std::vector<std::string> messages;
  for (const auto& entry : entries) messages.push_back(entry.message);
  return messages;
}

// Public: the planting steps of a table of cases take the fixture.
class UserLogs : public ::testing::Test {
 public:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "acting as another user needs root";
    std::string pattern = "/tmp/vorne-userlog-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    base_ = pattern;
    ASSERT_EQ(::chmod(base_.c_str(), 0755), 0);  // users must reach the log folder inside
    location_ = {base_ + "/vorne"};
    outside_ = base_ + "/outside";
    ASSERT_EQ(::mkdir(outside_.c_str(), 0755), 0);
  }
  void TearDown() override {
    if (!base_.empty()) std::filesystem::remove_all(base_);
  }

  std::string users() const { return location_.folder + "/users"; }
  std::string userLog(uid_t uid) const { return users() + "/" + userLogName(uid); }
  std::string systemLog() const { return location_.folder + "/system.log"; }

  static Entry entry(const std::string& message) {
    Entry entry;
    entry.subsystem = "s";
    entry.category = "c";
    entry.message = message;
    return entry;
  }

  // Runs `body` in a child process that has become `uid` (all ids, no
  // supplementary groups); its result is the child's exit status.
  static int asUser(uid_t uid, const std::function<int()>& body) {
    const pid_t child = ::fork();
    if (child == 0) {
      int status = 99;
      try {
        if (::setgroups(0, nullptr) == 0 && ::setresgid(uid, uid, uid) == 0 && ::setresuid(uid, uid, uid) == 0) {
          status = body();
        }
      } catch (...) {
      }
      ::_exit(status);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
  }

  void writeAsRoot(const std::string& message) const { appendEntry(location_, entry(message)); }

  void writeAs(uid_t uid, const std::string& message, WriterEnd end = WriterEnd::FoldsSegment) const {
    ASSERT_EQ(asUser(uid,
                     [&] {
                       ::umask(0777);  // the file's mode must not depend on it
                       appendEntry(location_, entry(message), end);
                       return 0;
                     }),
              0);
  }

  std::string userSegments(uid_t uid) const { return userLog(uid) + ".segments"; }

  std::string base_;
  LogLocation location_;
  std::string outside_;
};

TEST_F(UserLogs, RootMakesTheFoldersAndSystemLogWithTheirModesWhateverTheUmask) {
  const mode_t previous = ::umask(0777);
  writeAsRoot("root line");
  ::umask(previous);
  EXPECT_EQ(modeOf(location_.folder), 0755u);
  EXPECT_EQ(modeOf(users()), 01733u);
  EXPECT_EQ(modeOf(systemLog()), 0640u);
  EXPECT_THAT(messagesOf(readLocation(location_, {}).entries), ElementsAre("root line"));
}

TEST_F(UserLogs, RootAddsTheUsersFolderToALogFolderMadeWithoutOne) {
  ASSERT_EQ(::mkdir(location_.folder.c_str(), 0755), 0);
  writeAsRoot("root line");
  EXPECT_EQ(modeOf(users()), 01733u);
}

TEST_F(UserLogs, UsersAppendToTheirOwnFilesAndReadersMergeThemByTimeWithTheirUid) {
  writeAsRoot("root 1");
  writeAs(kUser, "user 1");
  writeAsRoot("root 2");
  writeAs(kOtherUser, "other user");
  writeAs(kUser, "user 2");

  struct stat status {};
  ASSERT_EQ(::lstat(userLog(kUser).c_str(), &status), 0);
  EXPECT_TRUE(S_ISREG(status.st_mode));
  EXPECT_EQ(status.st_uid, kUser);
  EXPECT_EQ(status.st_mode & 07777, 0600u);
  EXPECT_THAT(readWhole(systemLog()), ::testing::Not(::testing::HasSubstr(R"("message":"user)")));

  const auto entries = readLocation(location_, {}).entries;
  ASSERT_THAT(messagesOf(entries), ElementsAre("root 1", "user 1", "root 2", "other user", "user 2"));
  EXPECT_EQ(entries[0].writerUid, std::nullopt);
  EXPECT_THAT(entries[1].writerUid, Optional(kUser));
  EXPECT_EQ(entries[2].writerUid, std::nullopt);
  EXPECT_THAT(entries[3].writerUid, Optional(kOtherUser));
  EXPECT_THAT(entries[4].writerUid, Optional(kUser));
  EXPECT_THAT(formatEntry(entries[1]), ::testing::StartsWith("[uid 65534] " + entries[1].time + " "));
  EXPECT_THAT(formatEntry(entries[0]), ::testing::StartsWith(entries[0].time + " "));

  // Readers filter users' entries like any other.
  EXPECT_THAT(messagesOf(readLocation(location_, {.subsystem = "other"}).entries), ::testing::IsEmpty());
}

TEST_F(UserLogs, MergeOrdersByTimeAndKeepsFileOrderForEqualTimes) {
  writeAsRoot("makes the folders");
  ASSERT_EQ(::truncate(systemLog().c_str(), 0), 0);
  std::ofstream(systemLog()) << storedLine("2024-05-01T10:00:00.000001Z", "system a")
                             << storedLine("2024-05-01T10:00:00.000003Z", "system c");
  plantFile(userLog(kUser), kUser, 0600,
            storedLine("2024-05-01T10:00:00.000002Z", "user b") + storedLine("2024-05-01T10:00:00.000003Z", "user c"));
  plantFile(userLog(kOtherUser), kOtherUser, 0600, storedLine("2024-05-01T10:00:00.000000Z", "other first"));
  EXPECT_THAT(messagesOf(readLocation(location_, {}).entries),
              ElementsAre("other first", "system a", "user b", "system c", "user c"));
}

// What another user might leave in the users' folder under a writer's name.
// Whatever it is, the writer's entry must land nowhere.
TEST_F(UserLogs, UserEntriesAreDroppedRatherThanWrittenThroughAPlantedFile) {
  struct Case {
    const char* name;
    std::function<void(UserLogs&)> plant;
  };
  const Case cases[] = {
      {"no users' folder",
       [](UserLogs& t) { ASSERT_EQ(::mkdir(t.location_.folder.c_str(), 0755), 0); }},
      {"users' folder is a link",
       [](UserLogs& t) {
         ASSERT_EQ(::mkdir(t.location_.folder.c_str(), 0755), 0);
         ASSERT_EQ(::chmod(t.outside_.c_str(), 01777), 0);
         ASSERT_EQ(::symlink(t.outside_.c_str(), t.users().c_str()), 0);
       }},
      {"link to a file the user owns",
       [](UserLogs& t) {
         t.writeAsRoot("makes the folders");
         plantFile(t.outside_ + "/victim", kUser, 0600, "untouched\n");
         ASSERT_EQ(::symlink((t.outside_ + "/victim").c_str(), t.userLog(kUser).c_str()), 0);
       }},
      {"hard link to a file the user owns",
       [](UserLogs& t) {
         t.writeAsRoot("makes the folders");
         plantFile(t.outside_ + "/victim", kUser, 0600, "untouched\n");
         ASSERT_EQ(::link((t.outside_ + "/victim").c_str(), t.userLog(kUser).c_str()), 0);
       }},
      {"file of another user, writable by all",
       [](UserLogs& t) {
         t.writeAsRoot("makes the folders");
         plantFile(t.userLog(kUser), kOtherUser, 0666, "untouched\n");
       }},
      {"FIFO owned by the user",
       [](UserLogs& t) {
         t.writeAsRoot("makes the folders");
         ASSERT_EQ(::mkfifo(t.userLog(kUser).c_str(), 0600), 0);
         ASSERT_EQ(::chown(t.userLog(kUser).c_str(), kUser, kUser), 0);
       }},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    TearDown();
    SetUp();
    testCase.plant(*this);
    writeAs(kUser, "must land nowhere");  // returns, also with a FIFO in place
    for (const auto& item : std::filesystem::recursive_directory_iterator(base_)) {
      if (item.is_regular_file() && !item.is_symlink()) {
        EXPECT_THAT(readWhole(item.path()), ::testing::Not(::testing::HasSubstr("must land nowhere")))
            << item.path();
      }
    }
  }
}

TEST_F(UserLogs, AUsersSegmentIsReadWithItsUidAndFoldedByTheUsersNextWriter) {
  writeAsRoot("root line");
  writeAs(kUser, "left in a segment", WriterEnd::LeavesSegment);
  EXPECT_EQ(modeOf(userSegments(kUser)), 0700u);
  EXPECT_THAT(readWhole(userLog(kUser)), ::testing::Not(::testing::HasSubstr("left in a segment")));
  auto entries = readLocation(location_, {}).entries;
  ASSERT_THAT(messagesOf(entries), ElementsAre("root line", "left in a segment"));
  EXPECT_THAT(entries[1].writerUid, Optional(kUser));

  writeAs(kUser, "next");
  EXPECT_THAT(readWhole(userLog(kUser)), ::testing::HasSubstr("left in a segment"));
  EXPECT_TRUE(std::filesystem::is_empty(userSegments(kUser)));
  EXPECT_THAT(messagesOf(readLocation(location_, {}).entries), ElementsAre("root line", "left in a segment", "next"));
}

// A segment folder under a user's name that is not that user's own is never
// written into nor read: the user's entries go to the user's log directly.
TEST_F(UserLogs, PlantedSegmentFoldersAreNeitherUsedNorRead) {
  struct Case {
    const char* name;
    std::function<void(UserLogs&)> plant;
  };
  const Case cases[] = {
      {"folder of another user",
       [](UserLogs& t) {
         ASSERT_EQ(::mkdir(t.userSegments(kUser).c_str(), 0777), 0);
         ASSERT_EQ(::chown(t.userSegments(kUser).c_str(), kOtherUser, kOtherUser), 0);
       }},
      {"link to a folder of the user's",
       [](UserLogs& t) {
         const std::string elsewhere = t.outside_ + "/segments";
         ASSERT_EQ(::mkdir(elsewhere.c_str(), 0700), 0);
         ASSERT_EQ(::chown(elsewhere.c_str(), kUser, kUser), 0);
         ASSERT_EQ(::symlink(elsewhere.c_str(), t.userSegments(kUser).c_str()), 0);
       }},
      {"the user's folder, open to others",
       [](UserLogs& t) {
         ASSERT_EQ(::mkdir(t.userSegments(kUser).c_str(), 0777), 0);
         ASSERT_EQ(::chmod(t.userSegments(kUser).c_str(), 0777), 0);
         ASSERT_EQ(::chown(t.userSegments(kUser).c_str(), kUser, kUser), 0);
       }},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    TearDown();
    SetUp();
    writeAsRoot("makes the folders");
    testCase.plant(*this);
    writeAs(kUser, "kept", WriterEnd::LeavesSegment);
    EXPECT_THAT(readWhole(userLog(kUser)), ::testing::HasSubstr("kept"));
    for (const auto& item : std::filesystem::recursive_directory_iterator(base_)) {
      if (item.is_regular_file() && item.path() != userLog(kUser)) {
        EXPECT_THAT(readWhole(item.path()), ::testing::Not(::testing::HasSubstr("kept"))) << item.path();
      }
    }
    EXPECT_THAT(messagesOf(readLocation(location_, {}).entries), ElementsAre("makes the folders", "kept"));
  }
}

TEST_F(UserLogs, ReadersPassOverSegmentsThatAreNotTheUsersOwn) {
  writeAsRoot("root line");
  // A genuine segment, left by a killed writer of the other user, copied
  // where it does not belong.
  writeAs(kOtherUser, "planted", WriterEnd::LeavesSegment);
  std::string segment;
  for (const auto& item : std::filesystem::directory_iterator(userSegments(kOtherUser))) segment = item.path();
  ASSERT_FALSE(segment.empty());
  const std::string bytes = readWhole(segment);
  std::filesystem::remove_all(userSegments(kOtherUser));

  // Under the user's name but owned by the other user.
  ASSERT_EQ(::mkdir(userSegments(kUser).c_str(), 0700), 0);
  ASSERT_EQ(::chown(userSegments(kUser).c_str(), kOtherUser, kOtherUser), 0);
  plantFile(userSegments(kUser) + "/1-0.segment", kOtherUser, 0600, bytes);
  // The other user's own folder, but a segment of the user's in it, and a
  // link, and a name that is not a segment's.
  ASSERT_EQ(::mkdir(userSegments(kOtherUser).c_str(), 0700), 0);
  ASSERT_EQ(::chown(userSegments(kOtherUser).c_str(), kOtherUser, kOtherUser), 0);
  plantFile(userSegments(kOtherUser) + "/2-0.segment", kUser, 0600, bytes);
  plantFile(outside_ + "/target", kOtherUser, 0600, bytes);
  ASSERT_EQ(::symlink((outside_ + "/target").c_str(), (userSegments(kOtherUser) + "/3-0.segment").c_str()), 0);
  plantFile(userSegments(kOtherUser) + "/segment", kOtherUser, 0600, bytes);

  EXPECT_THAT(messagesOf(readLocation(location_, {}).entries), ElementsAre("root line"));
  // The same bytes as the other user's own segment count, marked with that uid.
  plantFile(userSegments(kOtherUser) + "/4-0.segment", kOtherUser, 0600, bytes);
  const auto entries = readLocation(location_, {}).entries;
  ASSERT_THAT(messagesOf(entries), ElementsAre("root line", "planted"));
  EXPECT_THAT(entries[1].writerUid, Optional(kOtherUser));
}

// Anyone may plant anything in the users' folder; only a regular file with one
// name, owned by the uid its name gives, is that user's log.
TEST_F(UserLogs, ReadersPassOverFilesThatAreNotAUsersLog) {
  writeAsRoot("root line");
  const std::string planted = storedLine("2024-05-01T10:00:00.000000Z", "planted");
  plantFile(outside_ + "/owned-by-1001", 1001, 0600, planted);
  plantFile(outside_ + "/owned-by-1002", 1002, 0600, planted);

  ASSERT_EQ(::symlink((outside_ + "/owned-by-1001").c_str(), (users() + "/1001.log").c_str()), 0);
  ASSERT_EQ(::link((outside_ + "/owned-by-1002").c_str(), (users() + "/1002.log").c_str()), 0);
  plantFile(users() + "/1003.log", 1004, 0600, planted);  // owner is not the name
  plantFile(users() + "/0.log", 0, 0600, planted);
  plantFile(users() + "/01005.log", 1005, 0600, planted);
  plantFile(users() + "/1006.txt", 1006, 0600, planted);
  plantFile(users() + "/name.log", 1007, 0600, planted);
  ASSERT_EQ(::mkdir((users() + "/1008.log").c_str(), 0700), 0);
  ASSERT_EQ(::mkfifo((users() + "/1009.log").c_str(), 0600), 0);  // must not block the reader
  ASSERT_EQ(::chown((users() + "/1009.log").c_str(), 1009, 1009), 0);
  writeAs(kUser, "genuine");

  const auto entries = readLocation(location_, {}).entries;
  ASSERT_THAT(messagesOf(entries), ElementsAre("root line", "genuine"));
  EXPECT_THAT(entries[1].writerUid, Optional(kUser));
}

TEST_F(UserLogs, AReaderThatIsNotRootReadsWhatItMayAndFailsOnlyOnTheSystemLog) {
  writeAsRoot("root line");
  writeAs(kUser, "mine");
  writeAs(kOtherUser, "theirs");
  constexpr int kReadError = 3, kUnexpected = 4;
  auto readAsUser = [&] {
    return asUser(kUser, [&] {
      try {
        const auto messages = messagesOf(readLocation(location_, {}).entries);
        return messages == std::vector<std::string>{"root line", "mine"} ? 0 : kUnexpected;
      } catch (const ReadError&) {
        return kReadError;
      }
    });
  };
  EXPECT_EQ(readAsUser(), kReadError);  // system.log is root's alone

  // Where the system log and the folder listing are open to it, the other
  // user's log is still not: that one file is passed over.
  ASSERT_EQ(::chmod(systemLog().c_str(), 0644), 0);
  ASSERT_EQ(::chmod(users().c_str(), 01777), 0);
  EXPECT_EQ(readAsUser(), 0);
}

}  // namespace
}  // namespace vorne::log::internal
