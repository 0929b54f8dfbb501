// Runs as root in a Vorne machine: the intake writes the real database path.
#include "framework/runtime/behavior/payloads_provider.h"

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "framework/runtime/behavior/event_db.h"
#include "platform/log/testing.h"

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using vorne::log::testing::CapturedLog;

namespace valdrin {
namespace {

// The defaults stand for a reply that never came; a reply without an error changes only `replied`,
// leaving the domain empty.
struct Outcome {
  bool replied = false;
  std::optional<std::string> domain;
  std::int64_t code = 0;
};

// Capturing the local by reference works because the reply runs before submitEvent returns. Each
// call makes a new provider, so whatever carries over between submissions is held by the process,
// not by the provider.
Outcome submit(const vorne::Dictionary& event) {
  Outcome outcome;
  ValdrinPayloadsProvider().submitEvent(event, [&outcome](const std::optional<Error>& error) {
    outcome.replied = true;
    if (error) {
      outcome.domain = error->domain();
      outcome.code = error->code();
    }
  });
  return outcome;
}

// Reads through a connection of its own rather than the intake's, so the tests see what was really
// committed. A database that cannot be opened gives an empty list, which the size checks then
// catch.
std::vector<BehaviorEvent> storedEvents() {
  auto db = VDEventDb::open(vorne::FileURL(kVDDbPath), true);
  if (!db) return {};
  return db->allEvents();
}

// Private text is asked for because the line about the dropped remediator is logged with
// Privacy::Private.
std::vector<std::string> behaviorMessages(const CapturedLog& log) {
  vorne::log::ReadOptions options;
  options.includePrivate = true;
  options.category = "behavior";
  return log.messages(options);
}

// Collects what report() hands on, in place of the analytics event.
class ReportedEvents {
 public:
  // The reporter holds a pointer to this object, so the object must outlive every report made
  // while it is installed.
  ReportedEvents() {
    setBehaviorEventReporter([this](const BehaviorEvent& event) {
      std::lock_guard lock(mutex_);
      rules_.push_back(event.rule);
    });
  }
  // Runs before the members are destroyed, so the reporter is gone before the mutex and the list
  // it uses.
  ~ReportedEvents() { setBehaviorEventReporter(nullptr); }
  std::vector<std::string> rules() const {
    std::lock_guard lock(mutex_);
    return rules_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> rules_;
};

// lstat looks at the path itself and does not follow a link. The mask drops the file type and
// keeps the permission, set-id and sticky bits, so 0600 can be compared directly.
mode_t modeOf(const char* path) {
  struct stat status {};
  EXPECT_EQ(::lstat(path, &status), 0) << path;
  return status.st_mode & 07777;
}

// The two notarized flags come as an integer and as a Boolean to cover both accepted forms, and
// the profile hash of -1 checks the wrap to unsigned. The immediate report and the remediator are
// left out; tests that need them add them to a copy.
const vorne::Dictionary kFullEvent = {
    {"vdProcessURL", vorne::Value("/Users/avery/Downloads/Bad")},
    {"vdProcessCdhash", vorne::Value("c0ffee")},
    {"vdProcessSigningID", vorne::Value("com.example.bad")},
    {"vdProcessTeamID", vorne::Value("BADTEAM")},
    {"vdProcessSha256", vorne::Value("ab12")},
    {"vdProcessNotarized", vorne::Value(1)},
    {"vdResponsibleURL", vorne::Value("/bin/zsh")},
    {"vdResponsibleCdhash", vorne::Value("d00d")},
    {"vdResponsibleSigningID", vorne::Value("com.orvel.zsh")},
    {"vdResponsibleTeamID", vorne::Value("")},
    {"vdResponsibleSha256", vorne::Value("cd34")},
    {"vdResponsibleNotarized", vorne::Value(true)},
    {"vdProfileHash", vorne::Value(-1)},
    {"vdBehaviorRule", vorne::Value("PersistenceRule")},
};

// An empty dictionary is a valid submission: every field takes its default and the row is still
// written. It also shows that the intake makes the folder and the file with modes 0700 and 0600.
TEST(PayloadsProvider, AnEmptySubmissionStoresARowOfDefaultsInARootOnlyFolder) {
  // The folder must not exist yet, or the modes checked below could come from an earlier run.
  ASSERT_FALSE(fs::exists(kKDWDirectory));
  const Outcome outcome = submit({});
  EXPECT_TRUE(outcome.replied);
  EXPECT_EQ(outcome.domain, std::nullopt);
  EXPECT_EQ(modeOf("/var/protected/valdrin"), 0700u);
  EXPECT_EQ(modeOf(kVDDbPath), 0600u);

  const auto events = storedEvents();
  ASSERT_EQ(events.size(), 1u);
  const BehaviorEvent& event = events[0];
  EXPECT_EQ(event.rule, "");
  EXPECT_EQ(event.profileHash, 0u);
  for (const VDProcessMetadata* process : {&event.offenderProcess, &event.responsibleProcess}) {
    EXPECT_EQ(process->executableURL.path(), "/dev/null") << "the empty path makes no URL";
    // The joined text is empty only if all four fields are.
    EXPECT_EQ(process->cdhash + process->signingID + process->teamID + process->sha256Hash, "");
    EXPECT_FALSE(process->notarized);
  }
}

TEST(PayloadsProvider, AFullSubmissionReadsBackAndItsRemediatorIsOnlyLogged) {
  vorne::Dictionary event = kFullEvent;
  // The percent signs would be consumed if the message were ever used as a format string; the last
  // expectation wants them back unchanged.
  event["vdRemediator"] = vorne::Value(vorne::Dictionary{{"name", vorne::Value("host object %s%n")}});
  CapturedLog log;
  EXPECT_EQ(submit(event).domain, std::nullopt);

  const auto events = storedEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].rule, "PersistenceRule");
  // The -1 of the dictionary, read as signed and cast to unsigned, is the largest 64-bit value.
  EXPECT_EQ(events[0].profileHash, UINT64_MAX);
  EXPECT_EQ(events[0].offenderProcess.executableURL.path(), "/Users/avery/Downloads/Bad");
  EXPECT_EQ(events[0].offenderProcess.signingID, "com.example.bad");
  EXPECT_TRUE(events[0].offenderProcess.notarized);
  EXPECT_TRUE(events[0].responsibleProcess.notarized);
  // The description names the responsible process, not the offending one.
  EXPECT_EQ(events[0].description(), "BE: PersistenceRule - file:///bin/zsh");

  const auto messages = behaviorMessages(log);
  EXPECT_EQ(messages.front(), "Got an event in libVDP dylib");
  EXPECT_EQ(std::count_if(messages.begin(), messages.end(),
                          [](const std::string& m) { return m.find("on the ground") != std::string::npos; }),
            1);
  EXPECT_THAT(messages, Contains("Dropping {\"name\":\"host object %s%n\"} on the ground"));
}

// Every key gets a value of the other kind: texts become 42, while numbers and the Boolean become
// \"1\". The text \"1\" is not parsed, so the hash stays 0 and the flags stay false. The event is
// still stored, with one log line for each ignored key.
TEST(PayloadsProvider, ValuesOfTheWrongTypeCountAsMissing) {
  vorne::Dictionary event;
  for (const auto& [key, value] : kFullEvent) {
    // Texts become numbers, numbers texts.
    event[key] = value.asString() ? vorne::Value(42) : vorne::Value("1");
  }
  CapturedLog log;
  EXPECT_EQ(submit(event).domain, std::nullopt);
  const auto events = storedEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].rule, "");
  EXPECT_EQ(events[0].profileHash, 0u);
  EXPECT_EQ(events[0].offenderProcess.executableURL.path(), "/dev/null");
  EXPECT_FALSE(events[0].offenderProcess.notarized);
  for (const auto& [key, value] : kFullEvent) {
    EXPECT_THAT(behaviorMessages(log), Contains(HasSubstr("Ignoring " + key + ": not a"))) << key;
  }
}

TEST(PayloadsProvider, InvalidUtf8IsRepairedAndHugeTextsAreKeptWhole) {
  vorne::Dictionary event = kFullEvent;
  // The literal is split because a hex escape takes all the hex digits that follow: written
  // together, \\xfe and the e of \"end\" would form one longer escape.
  event["vdBehaviorRule"] = vorne::Value(std::string("bad\xff\xfe" "end"));
  // 8 << 20 is 8,388,608 bytes, enough to show a cut anywhere below that size.
  event["vdProcessSha256"] = vorne::Value(std::string(8 << 20, 'h'));
  EXPECT_EQ(submit(event).domain, std::nullopt);
  const auto events = storedEvents();
  ASSERT_EQ(events.size(), 1u);
  // Each of the two invalid bytes becomes its own U+FFFD, which is EF BF BD in UTF-8, and the
  // valid text around them stays.
  EXPECT_EQ(events[0].rule, "bad\xEF\xBF\xBD\xEF\xBF\xBD" "end");
  EXPECT_EQ(events[0].offenderProcess.sha256Hash, std::string(8 << 20, 'h'));
}

// The first submission is stored and the second cannot be, yet both must reach the reporter, in
// that order.
TEST(PayloadsProvider, ReportImmediatelySendsTheEventWhetherOrNotTheWriteWorked) {
  ReportedEvents reported;
  vorne::Dictionary event = kFullEvent;
  event["vdReportImmediately"] = vorne::Value(true);
  EXPECT_EQ(submit(event).domain, std::nullopt);

  // The folder's parent is gone: nothing can be written.
  fs::remove_all("/var/protected");
  event["vdBehaviorRule"] = vorne::Value("Unwritten");
  const Outcome failed = submit(event);
  EXPECT_TRUE(failed.replied);
  EXPECT_EQ(failed.domain, "ValdrinError");
  EXPECT_EQ(failed.code, -1);
  EXPECT_THAT(reported.rules(), ElementsAre("PersistenceRule", "Unwritten"));

  // This submission fails to write as well, so the unchanged count shows that the flag decides
  // about reporting, not the failure.
  event.erase("vdReportImmediately");
  submit(event);
  EXPECT_EQ(reported.rules().size(), 2u) << "not asked for: not reported";
}

TEST(PayloadsProvider, AReadOnlyFolderFailsTheSubmission) {
  // The first submission makes the folder that is mounted below, and the one row the test expects
  // at the end.
  ASSERT_EQ(submit(kFullEvent).domain, std::nullopt);
  // Root passes by permission bits; a read-only mount stops it.
  ASSERT_EQ(::mount("/var/protected/valdrin", "/var/protected/valdrin", nullptr, MS_BIND, nullptr), 0);
  // A bind mount ignores the read-only flag when it is first made, so a second call has to remount
  // it. Binding the folder onto itself gives it a mount of its own, and the rest of the file
  // system stays writable.
  ASSERT_EQ(::mount(nullptr, "/var/protected/valdrin", nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr), 0);
  const Outcome outcome = submit(kFullEvent);
  EXPECT_EQ(outcome.domain, "ValdrinError");
  EXPECT_EQ(outcome.code, -1);
  ASSERT_EQ(::umount("/var/protected/valdrin"), 0);
  // Only the first row is there: the failed submission left nothing behind.
  EXPECT_EQ(storedEvents().size(), 1u);
}

// Covers two kinds of file that must not be written to: a link at the database path and a file
// owned by another user.
TEST(PayloadsProvider, PlantedOrForeignDatabaseFilesAreRefused) {
  fs::create_directories("/var/protected/valdrin");
  std::ofstream("/var/protected/elsewhere") << "keep";
  fs::create_symlink("/var/protected/elsewhere", kVDDbPath);
  // The refusal alone is not enough; the link's target is read back to show that nothing was
  // written through it.
  EXPECT_EQ(submit(kFullEvent).domain, "ValdrinError");
  std::ifstream in("/var/protected/elsewhere");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep");

  // Removes the link itself, not its target, so the next submission can make a regular file owned
  // by root.
  fs::remove(kVDDbPath);
  ASSERT_EQ(submit(kFullEvent).domain, std::nullopt);
  // The owner changes after a successful submission, so the refusal shows that a database this
  // process has already used is checked again.
  ASSERT_EQ(::chown(kVDDbPath, 501, 20), 0);
  EXPECT_EQ(submit(kFullEvent).domain, "ValdrinError") << "a file root does not own";
}

// Loose permissions are corrected rather than refused. Two rows at the end show that the existing
// file was kept and not replaced by a new one.
TEST(PayloadsProvider, AnExisting0644FileIsTightened) {
  ASSERT_EQ(submit({}).domain, std::nullopt);
  ASSERT_EQ(::chmod(kVDDbPath, 0644), 0);
  ASSERT_EQ(submit({}).domain, std::nullopt);
  EXPECT_EQ(modeOf(kVDDbPath), 0600u);
  EXPECT_EQ(storedEvents().size(), 2u);
}

// The tests compare these lists with ElementsAre, so they rely on allEvents() returning rows in
// the order of insertion.
std::vector<std::string> storedRules() {
  std::vector<std::string> rules;
  for (const auto& event : storedEvents()) rules.push_back(event.rule);
  return rules;
}

// What a submission from a process of its own (a fresh host) answers.
bool submittedFromAnotherProcess(const vorne::Dictionary& event) {
  const pid_t child = ::fork();
  // _exit ends the child without running the exit handlers or the remaining tests inherited from
  // the parent. Exit code 0 means that the reply carried no error.
  if (child == 0) ::_exit(submit(event).domain ? 1 : 0);
  int status = 0;
  // A failed fork, a crash of the child or a nonzero exit code all count as a failed submission.
  return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The purge is timed per process: the parent used its turn at its first submission, so only a new
// process removes the aged row.
TEST(PayloadsProvider, AProcessPurgesRowsOfThirtyDaysAndMoreAtItsFirstSubmissionThenAtMostHourly) {
  ASSERT_EQ(submit({{"vdBehaviorRule", vorne::Value("old")}}).domain, std::nullopt);
  ASSERT_EQ(submit({{"vdBehaviorRule", vorne::Value("recent")}}).domain, std::nullopt);
  {
    auto db = VDEventDb::open(vorne::FileURL(kVDDbPath));
    // The row is aged to exactly 30 days, the youngest age that must be purged.
    ASSERT_EQ(db->executeQuery("UPDATE events SET dt = datetime('now', '-30 days') WHERE violated_rule = 'old'",
                               nullptr, nullptr),
              kSQLiteOK);
  }
  ASSERT_EQ(submit({{"vdBehaviorRule", vorne::Value("same process")}}).domain, std::nullopt);
  EXPECT_THAT(storedRules(), ElementsAre("old", "recent", "same process")) << "purged a moment ago";

  // This is the child's first submission, so it purges \"old\" and then adds its own row; the two
  // younger rows stay.
  ASSERT_TRUE(submittedFromAnotherProcess({{"vdBehaviorRule", vorne::Value("new")}}));
  EXPECT_THAT(storedRules(), ElementsAre("recent", "same process", "new"));
}

TEST(PayloadsProvider, ADatabaseRemovedOrReplacedBetweenSubmissionsIsOpenedAfresh) {
  ASSERT_EQ(submit({{"vdBehaviorRule", vorne::Value("first")}}).domain, std::nullopt);
  // SQLite may keep a write-ahead log and its index beside the database, so all three go together.
  // Removing a file that is not there is no error.
  for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(std::string(kVDDbPath) + suffix);
  ASSERT_EQ(submit({{"vdBehaviorRule", vorne::Value("second")}}).domain, std::nullopt);
  // A connection still writing to the deleted file would succeed without \"second\" ever showing
  // up at this path.
  EXPECT_THAT(storedRules(), ElementsAre("second"));
  EXPECT_EQ(modeOf(kVDDbPath), 0600u);

  // A file planted in its place is refused, as at a first opening.
  for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(std::string(kVDDbPath) + suffix);
  std::ofstream("/var/protected/elsewhere") << "keep";
  fs::create_symlink("/var/protected/elsewhere", kVDDbPath);
  EXPECT_EQ(submit(kFullEvent).domain, "ValdrinError");
}

TEST(PayloadsProvider, ADatabaseLockedLongerThanTheTimeoutFailsTheSubmissionCleanly) {
  // Before the first submission: the process keeps the connection it opens.
  ::setenv(kDatabaseBusyTimeoutVariable, "300", 1);
  ASSERT_EQ(submit({{"vdBehaviorRule", vorne::Value("before")}}).domain, std::nullopt);
  // One pipe tells the parent that the lock is held, the other tells the child to let go. Without
  // the first, the parent could submit before the lock exists and succeed.
  int toChild[2], toParent[2];
  ASSERT_EQ(::pipe(toChild), 0);
  ASSERT_EQ(::pipe(toParent), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Another process holds the write lock until told to let go.
    auto db = VDEventDb::open(vorne::FileURL(kVDDbPath));
    const bool locked = db && db->executeQuery("BEGIN EXCLUSIVE", nullptr, nullptr) == kSQLiteOK;
    // The child reports a failed lock too, so the parent stops at the check for 'L' instead of
    // waiting forever.
    char byte = locked ? 'L' : 'F';
    (void)!::write(toParent[1], &byte, 1);
    (void)!::read(toChild[0], &byte, 1);
    ::_exit(0);
  }
  char byte = 0;
  ASSERT_EQ(::read(toParent[0], &byte, 1), 1);
  ASSERT_EQ(byte, 'L');
  const Outcome outcome = submit({{"vdBehaviorRule", vorne::Value("locked out")}});
  EXPECT_EQ(outcome.domain, "ValdrinError");
  // The byte lets the child exit, which releases its lock. Waiting for the child comes before the
  // next submission, so that one cannot meet the lock again.
  ASSERT_EQ(::write(toChild[1], "x", 1), 1);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ::unsetenv(kDatabaseBusyTimeoutVariable);

  ASSERT_EQ(submit({{"vdBehaviorRule", vorne::Value("after")}}).domain, std::nullopt);
  // The refused event is not kept for later: it is missing even after a submission that worked.
  EXPECT_THAT(storedRules(), ElementsAre("before", "after"));
  for (int fd : {toChild[0], toChild[1], toParent[0], toParent[1]}) ::close(fd);
}

}  // namespace
}  // namespace valdrin
