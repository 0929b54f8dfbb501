// Provenance of files in a Vorne machine: the record on the file names an
// entry of the machine's root-owned provenance store.
#include <spawn.h>
#include <sys/wait.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "framework/files/path/plugin_file.h"
#include "framework/files/path/testing/temporary_tree.h"
#include "platform/log/testing.h"
#include "platform/provenanceattr/provenance_attribute.h"
#include "platform/xattr/xattr.h"

// POSIX leaves it to the program to declare this variable; it passes the test's environment on to
// the tool.
extern char** environ;

namespace valdrin {
namespace {

using ::testing::Contains;
using testing::TemporaryTree;
using vorne::log::testing::CapturedLog;

// Runs the store tool and waits for it. Gives the tool's exit status, or -1 when it could not be
// started or was ended by a signal, so 0 alone means the entry was added. The fixed arguments are
// the values the first test reads back.
int addProvenance(const std::string& identifier, const std::string& source = "file:///Applications/Installer.app/") {
  std::vector<std::string> arguments{VORNE_PROVENANCE_TOOL,
                                     "add",
                                     identifier,
                                     source,
                                     "com.example.setup",
                                     "EXAMPLE123",
                                     "com.example.setup.installer",
                                     "aabbccddeeff00112233445566778899aabbccdd"};
  // These pointers refer to the strings in arguments, which must stay unchanged until the spawn;
  // the null pointer marks the end of the list.
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Links a file to a store entry by writing the entry's number into an extended attribute. A failed
// ASSERT_EQ leaves only this helper: the test is marked as failed, but its caller carries on.
void recordProvenance(const std::string& path, std::uint64_t index) {
  const auto record = vorne::provenanceattr::encode({vorne::provenanceattr::kCurrentVersion, 0, index});
  ASSERT_EQ(vorne::xattr::setxattr(path, vorne::provenanceattr::kAttributeName, record.data(), record.size(), 0, 0), 0);
}

TEST(ProvenanceMachine, RecordedFileAnswersTheStoresEntry) {
  ASSERT_EQ(addProvenance("42"), 0);
  TemporaryTree tree{"/Users/avery"};
  const auto file = tree.file("setup.pkg", "x");
  recordProvenance(file, 42);
  const auto info = VDPluginFile(file).getProvenanceInfo();
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->url().path(), "/Applications/Installer.app");
  EXPECT_EQ(info->bundleID(), "com.example.setup");
  EXPECT_EQ(info->teamID(), "EXAMPLE123");
  EXPECT_EQ(info->signingID(), "com.example.setup.installer");
  EXPECT_EQ(info->cdhash(), "aabbccddeeff00112233445566778899aabbccdd");

  // An index the store does not know.
  const auto other = tree.file("other", "x");
  // This test adds entry 42 only, so the record is well formed but leads nowhere. The answer is
  // then null plus a log message, not an exception.
  recordProvenance(other, 43);
  CapturedLog log;
  EXPECT_EQ(VDPluginPath(other).getProvenanceInfo(), nullptr);
  vorne::log::ReadOptions options;
  // The expected message contains the file's full URL, so private values are requested in the
  // captured text too.
  options.includePrivate = true;
  EXPECT_THAT(log.messages(options), Contains("No provenance info found for " + VDPluginPath(other).getURL().text()));
}

// A source that is neither a file URL nor an absolute path names no file here;
// it must not turn into a path below the current folder.
TEST(ProvenanceMachine, SourceThatIsNoFileIsNotMadeIntoAPath) {
  // Entries 44 and 45 differ in their source: a web address must give no provenance at all, while
  // a bare absolute path is accepted without a file scheme.
  ASSERT_EQ(addProvenance("44", "https://downloads.example.com/setup.pkg"), 0);
  ASSERT_EQ(addProvenance("45", "/Applications/Other.app"), 0);
  TemporaryTree tree{"/Users/avery"};
  const auto remote = tree.file("remote", "x");
  recordProvenance(remote, 44);
  EXPECT_EQ(VDPluginPath(remote).getProvenanceInfo(), nullptr);
  const auto local = tree.file("local", "x");
  recordProvenance(local, 45);
  const auto info = VDPluginPath(local).getProvenanceInfo();
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->url().path(), "/Applications/Other.app");
}

}  // namespace
}  // namespace valdrin
