// Service conditions on jobs made of a property list, arguments and an
// executable; the signature conditions are in signature_conditions_test.cpp.

#include "dsl/conditions/service_conditions.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "dsl/conditions/linked_executable.h"
#include "dsl/conditions/testing/condition_fixtures.h"
#include "dsl/conditions/testing/fake_job.h"
#include "framework/files/yara/yara_scan_result.h"

namespace valdrin::dsl {
namespace {

using testing::FakeJob;
using testing::jobRunning;
using testing::kMarker;
using testing::kMarkerRule;

// TemporaryFolderTest makes a new folder before each test and removes it afterwards, so tests can
// reuse names such as "marked" without meeting each other's files.
class ServiceConditionsTest : public testing::TemporaryFolderTest {};

// Each condition in the table is assessed on two jobs that share one executable, so a difference
// between their answers can come only from the arguments or the property list.
TEST_F(ServiceConditionsTest, ArgumentsAndKeys) {
  const auto executable = entry(write("agent", "x"));
  // The arguments and the ProgramArguments key disagree on purpose: arguments() returns three
  // items, the key's array holds one. "count 3" therefore holds only if ArgumentCount reads
  // arguments() and not the property list.
  const auto bash = jobRunning(executable, {"/bin/bash", "-c", "run"},
                               {{"RunAtLoad", vorne::Value(true)},
                                {"Label", vorne::Value("com.example.agent")},
                                {"StartInterval", vorne::Value(60)},
                                {"ProgramArguments", vorne::Value(vorne::Array{vorne::Value("/bin/bash")})}});
  // With no property list, the job's operator[] returns a default Value for every key. Even a
  // wildcard must not accept that, as the "missing key with wildcard" row shows on both jobs.
  const auto bare = jobRunning(executable);

  struct Row {
    const char* name;
    ServiceConditions condition;
    bool onBash;
    bool onBare;
  };
  // clang-format off
  const Row rows[] = {
    {"count 3", asServiceConditions(ArgumentCount(3)), true, false},
    {"count 0", asServiceConditions(ArgumentCount(0)), false, true},
    {"first is bash", asServiceConditions(Arguments({{0, Value::StringSuffix("/bash")}})), true, false},
    {"two entries", asServiceConditions(Arguments({{0, Value::StringSuffix("/bash")}, {1, Value::String("-c")}})), true, false},
    {"one entry fails", asServiceConditions(Arguments({{0, Value::StringSuffix("/bash")}, {2, Value::String("-c")}})), false, false},
    {"index past the end", asServiceConditions(Arguments({{5, Value::Wildcard()}})), false, false},
    {"negative index", asServiceConditions(Arguments({{-1, Value::Wildcard()}})), false, false},
    {"no entries", asServiceConditions(Arguments({})), true, true},
    {"run at load", asServiceConditions(KeyValue({{"RunAtLoad", Value::Bool(true)}})), true, false},
    {"missing key with wildcard", asServiceConditions(KeyValue({{"KeepAlive", Value::Wildcard()}})), false, false},
    {"label pattern", asServiceConditions(KeyValue({{"Label", Value::Pattern("^com\\.example\\.")}})), true, false},
    {"number", asServiceConditions(KeyValue({{"StartInterval", Value::IntGroup({30, 60})}})), true, false},
    {"number as text", asServiceConditions(KeyValue({{"StartInterval", Value::String("60")}})), false, false},
    {"list with wildcard", asServiceConditions(KeyValue({{"ProgramArguments", Value::Wildcard()}})), true, false},
    {"list as text", asServiceConditions(KeyValue({{"ProgramArguments", Value::StringContains("bash")}})), false, false},
    {"two keys, one fails", asServiceConditions(KeyValue({{"RunAtLoad", Value::Bool(true)}, {"Label", Value::String("x")}})), false, false},
    {"empty dictionary", asServiceConditions(KeyValue({})), true, true},
  };
  // clang-format on
  for (const auto& row : rows) {
    // The assertion comes before the [0] accesses because indexing an empty list would be
    // undefined; it also shows that a single condition converts to a list of exactly one.
    ASSERT_EQ(row.condition.size(), 1u) << row.name;
    // Several entries must all hold: in "one entry fails" index 0 ends in "/bash", but index 2 is
    // "run" and not "-c", so the answer is false. Indexes 5 and -1 lie outside the three arguments
    // and fail even with a wildcard.
    EXPECT_EQ(row.condition[0].assess(bash), row.onBash) << row.name;
    // Conditions that ask for nothing, Arguments({}) and KeyValue({}), hold here as well, while
    // "count 0" holds only for this job.
    EXPECT_EQ(row.condition[0].assess(bare), row.onBare) << row.name;
  }
}

TEST_F(ServiceConditionsTest, ExecutableConditions) {
  // The two leading bytes put the marker at offset 2, so the rule has to find it inside the
  // content. The file is 26 bytes and plain.sh is 18, which places them on either side of
  // MaxFileSize(20).
  const auto marked = jobRunning(entry(write("marked", "xx" + kMarker)));
  const auto plain = jobRunning(entry(write("plain.sh", "#!/bin/sh\necho hi\n")));
  // A folder has a path but no content to read: the path wildcard accepts it, while even an empty
  // ServiceExecutable block refuses it.
  std::filesystem::create_directory(dir_ / "App.app");
  const auto folder = jobRunning(entry(dir_ / "App.app"));
  // With a null entry the job's executable() throws, which stands for a job whose program does not
  // exist.
  const auto none = jobRunning(nullptr);

  struct Row {
    const char* name;
    ServiceConditions condition;
    bool onMarked, onPlain, onFolder, onNone;
  };
  // clang-format off
  const Row rows[] = {
    {"path suffix", asServiceConditions(ExecutablePath(Value::StringSuffix("/plain.sh"))), false, true, false, false},
    {"path wildcard", asServiceConditions(ExecutablePath(Value::Wildcard())), true, true, true, false},
    {"yara", asServiceConditions(ExecutableYara(kMarkerRule)), true, false, false, false},
    {"executable empty block", asServiceConditions(ServiceExecutable()), true, true, false, false},
    {"executable small text", asServiceConditions(ServiceExecutable(FileMime(Value::StringPrefix("text/")), MaxFileSize(20))), false, true, false, false},
    {"executable list", asServiceConditions(ServiceExecutable(FileConditions{})), true, true, false, false},
    {"executable block", asServiceConditions(ServiceExecutable([] { return fileConditions(FileYara(kMarkerRule)); })), true, false, false, false},
  };
  // clang-format on
  for (const auto& row : rows) {
    EXPECT_EQ(row.condition[0].assess(marked), row.onMarked) << row.name;
    EXPECT_EQ(row.condition[0].assess(plain), row.onPlain) << row.name;
    EXPECT_EQ(row.condition[0].assess(folder), row.onFolder) << row.name;
    // The exception from executable() must not leave assess(): it becomes false, also for the
    // wildcard and the empty block that accept any ordinary file.
    EXPECT_EQ(row.condition[0].assess(none), row.onNone) << row.name;
  }
  // Unlike assess(), scanExecutable() lets the missing executable's exception through, so a direct
  // caller has to handle it.
  EXPECT_THROW(ExecutableYara(kMarkerRule).scanExecutable(*none), std::exception);
  EXPECT_TRUE(ExecutableYara(kMarkerRule).scanExecutable(*marked)->hasMatches());
}

// A Program that is a link is read through to its final target: the link is
// no program. Its path stays the Program as written.
TEST_F(ServiceConditionsTest, ALinkedProgramIsReadThroughToItsTarget) {
  const auto target = write("marked", "xx" + kMarker);
  std::filesystem::create_symlink(target, dir_ / "first");
  std::filesystem::create_symlink(dir_ / "first", dir_ / "program");  // a chain of two
  const auto linked = jobRunning(entry(dir_ / "program"));
  // Opening a FIFO for reading normally blocks until a writer appears, so a condition that opened
  // this one plainly would hang the test instead of failing it.
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  std::filesystem::create_symlink(dir_ / "fifo", dir_ / "to-fifo");
  std::filesystem::create_symlink(dir_ / "nowhere", dir_ / "dangling");

  EXPECT_TRUE(ExecutableYara(kMarkerRule).assess(linked));
  // Both conditions of the block are met by the target: it holds the marker, and its 26 bytes are
  // within 64.
  EXPECT_TRUE(asServiceConditions(ServiceExecutable(FileYara(kMarkerRule), MaxFileSize(64)))[0].assess(linked));
  // The path condition sees "/program", the name the job gives, and not "/marked", where the links
  // end.
  EXPECT_TRUE(ExecutablePath(Value::StringSuffix("/program")).assess(linked));
  // Nothing to read, and nothing waited on.
  EXPECT_FALSE(ExecutableYara(kMarkerRule).assess(jobRunning(entry(dir_ / "to-fifo"))));
  // The link exists but its target does not, so the answer is false and no exception escapes.
  EXPECT_FALSE(ExecutableYara(kMarkerRule).assess(jobRunning(entry(dir_ / "dangling"))));

  // The target is held: what was read is what a deletion would name, even
  // after the names change.
  const auto held = LinkedExecutable::resolve((dir_ / "program").string());
  ASSERT_NE(held, nullptr);
  // The expected path goes through canonical() because the temporary folder may itself lie behind
  // a link, as /tmp does on macOS.
  EXPECT_EQ(held->targetPath(), std::filesystem::canonical(target).string());
  // Resolving alone does not count as examining; the flag is checked again below, once a condition
  // has read the target.
  EXPECT_FALSE(held->examined());
  // The rename keeps the same file under a new name, and the write below puts a file without the
  // marker at the old one. Following the links again would now reach that file, so a match can
  // come only from the held target.
  std::filesystem::rename(target, dir_ / "moved");
  write("marked", "clean now");
  EXPECT_TRUE(ExecutableYara(kMarkerRule).assess(jobRunning(held)));
  EXPECT_TRUE(held->examined());
  // The path names a regular file again since the write above, so null here means "not a link" and
  // not "missing".
  EXPECT_EQ(LinkedExecutable::resolve(target.string()), nullptr);  // no link
}

TEST_F(ServiceConditionsTest, ListsOfServiceConditionsConvertToThemselves) {
  const auto job = jobRunning(entry(write("agent", "x")), {"a"});
  ServiceConditions list = asServiceConditions(ArgumentCount(1));
  const auto more = asServiceConditions(KeyValue({}));
  list.insert(list.end(), more.begin(), more.end());
  // A list passed in comes back as the same two conditions in the same order, not wrapped as one.
  const auto converted = asServiceConditions(list);
  ASSERT_EQ(converted.size(), 2u);
  EXPECT_TRUE(converted[0].assess(job));
  // any_cast needs the exact stored type: a constraint kept as int would throw here, although
  // ArgumentCount is given a plain 1.
  EXPECT_EQ(std::any_cast<std::int64_t>(converted[0].constraint), 1);
  // A null job is answered with false and never dereferenced.
  EXPECT_FALSE(converted[0].assess(nullptr));
}

}  // namespace
}  // namespace valdrin::dsl
