// Process conditions against helper processes this test starts inside a
// Vorne machine: signed, notarised and unsigned programs, a program whose
// file is deleted while it runs, and one that exits before it is assessed.

#include "dsl/conditions/process_conditions.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>

#include "framework/runtime/hub/api_helpers_protocol.h"
#include "framework/system/codesign/code_signature_protocol.h"
#include "framework/system/codesign/testing/signature_fixtures.h"
#include "framework/system/process/process.h"

// POSIX leaves the declaration of environ to the program; the helpers are spawned with this test's
// own environment.
extern char** environ;

namespace valdrin::dsl {
namespace {

// Owns one child process from construction to destruction. It cannot be copied, because two owners
// of one pid would each kill and reap it.
class RunningHelper {
 public:
  explicit RunningHelper(const std::filesystem::path& program) {
    const std::string path = program.string();
    // The programs are copies of sleep, so "60" keeps a helper alive for a minute unless it is
    // stopped sooner. posix_spawn takes non-const argument pointers, hence the casts, and the list
    // must end in null.
    char* argv[] = {const_cast<char*>(path.c_str()), const_cast<char*>("60"), nullptr};
    // A constructor cannot use the ASSERT macros, as they return a value-less result, so a failed
    // spawn is recorded and the test runs on.
    EXPECT_EQ(::posix_spawn(&pid_, path.c_str(), nullptr, nullptr, argv, environ), 0);
  }
  ~RunningHelper() { stop(); }
  RunningHelper(const RunningHelper&) = delete;
  RunningHelper& operator=(const RunningHelper&) = delete;

  void stop() {
    // Stopping twice is harmless: the first call sets pid_ to -1, and the destructor's later call
    // then does nothing. The guard also matters because kill with pid -1 would signal every
    // process the test may signal.
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }
  // Builds a new object from the current pid, so a test that stops its helper must take the
  // process first; afterwards the pid is -1.
  std::shared_ptr<VDProcessProtocol> process() const { return std::make_shared<VDProcess>(pid_); }

 private:
  pid_t pid_ = -1;
};

class ProcessConditionsTest : public signature_testing::SignatureFixtureTest {
 protected:
  void SetUp() override {
    SignatureFixtureTest::SetUp();
    VDAPI();  // the hub installs the links between processes, entries and signatures
  }
  // Gives each helper its own copy of sleep under its own file name, which is what the name and
  // path conditions are tested on. Signing happens here, before any helper is started from the
  // copy.
  std::filesystem::path program(const std::string& name, bool signedByMaker) {
    const auto path = copyOf(name, "/bin/sleep");
    if (signedByMaker) sign(path, options("com.orvel.fixture." + name, maker(), "ORVELTEAM1"));
    return path;
  }
};

TEST_F(ProcessConditionsTest, SignatureNameAndExecutable) {
  const auto signedPath = program("signed-helper", true);
  const auto notarisedPath = program("notary-helper", true);
  // Notarisation is recorded for the code-directory hash, so the copy must already be signed, and
  // it must be done before the conditions are assessed.
  ASSERT_EQ(vorne::notarize(uniqueCdHashOf(notarisedPath), *notary(), paths_), vorne::kStatusSuccess);
  const auto unsignedPath = program("unsigned-helper", false);
  RunningHelper signedHelper(signedPath);
  RunningHelper notarisedHelper(notarisedPath);
  RunningHelper unsignedHelper(unsignedPath);
  const auto signedProcess = signedHelper.process();
  const auto notarised = notarisedHelper.process();
  const auto unsignedProcess = unsignedHelper.process();

  // The expected hash is taken from the running signed helper. The notarised copy is signed under
  // another identifier, so its hash differs and the cdhash rows expect false for it.
  std::string cdhash = VDAPI().codeSignature()->getSignature(signedProcess)->getCDHash()->asHexString();
  std::string upper = cdhash;
  // toupper is undefined for negative values other than EOF, hence the cast to unsigned char.
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  // One condition with its expected answer for each of the three helpers. The path row looks for
  // "/UNSIGNED-" in a path ending in "/unsigned-helper", so it also checks that StringContains
  // ignores case.
  struct Row {
    const char* name;
    ProcessConditions condition;
    bool onSigned, onNotarised, onUnsigned;
  };
  // clang-format off
  const Row rows[] = {
    {"name", asProcessConditions(ProcessName(Value::String("signed-helper"))), true, false, false},
    {"name pattern", asProcessConditions(ProcessName(Value::Pattern("-helper$"))), true, true, true},
    {"cdhash", asProcessConditions(ProcessCDHash(cdhash)), true, false, false},
    {"cdhash upper", asProcessConditions(ProcessCDHash(upper)), true, false, false},
    {"notarised", asProcessConditions(ProcessIsNotarised(true)), false, true, false},
    {"not notarised", asProcessConditions(ProcessIsNotarised(false)), true, false, true},
    {"maker signed", asProcessConditions(ProcessIsOrvelSigned(true)), true, true, false},
    {"not maker signed", asProcessConditions(ProcessIsOrvelSigned(false)), false, false, true},
    {"has file", asProcessConditions(ProcessHasBackingFile(true)), true, true, true},
    {"main executable empty", asProcessConditions(ProcessMainExecutable()), true, true, true},
    {"main executable path", asProcessConditions(ProcessMainExecutable(FilePath(Value::StringContains("/UNSIGNED-")))), false, false, true},
    {"main executable cdhash", asProcessConditions(ProcessMainExecutable(FileCDHash(cdhash))), true, false, false},
  };
  // clang-format on
  for (const auto& row : rows) {
    // Stops the test before the [0] below could read from an empty list.
    ASSERT_EQ(row.condition.size(), 1u) << row.name;
    EXPECT_EQ(row.condition[0].assess(signedProcess), row.onSigned) << row.name;
    EXPECT_EQ(row.condition[0].assess(notarised), row.onNotarised) << row.name;
    EXPECT_EQ(row.condition[0].assess(unsignedProcess), row.onUnsigned) << row.name;
  }
}

TEST_F(ProcessConditionsTest, ExecutableDeletedWhileRunning) {
  const auto path = program("deleted-helper", false);
  RunningHelper helper(path);
  // Removing the name does not end the process: the kernel keeps the file's content while it is
  // being executed.
  std::filesystem::remove(path);
  const auto process = helper.process();
  EXPECT_FALSE(ProcessHasBackingFile(true).assess(process));
  EXPECT_TRUE(ProcessHasBackingFile(false).assess(process));
  // The name is still answered after the file has gone.
  EXPECT_TRUE(ProcessName(Value::String("deleted-helper")).assess(process));
}

TEST_F(ProcessConditionsTest, LoadedLibrariesAreMatchedByTheirPaths) {
  RunningHelper helper(program("library-helper", false));
  const auto process = helper.process();
  // The main executable counts among the loaded images, so its own path matches.
  EXPECT_TRUE(HasLoadedLibrary(Value::StringSuffix("/library-helper")).assess(process));
  EXPECT_TRUE(HasLoadedLibrary(Value::Pattern("/libc\\.so")).assess(process));
  EXPECT_FALSE(HasLoadedLibrary(Value::StringSuffix("/libvaldrin-absent.so")).assess(process));
  // The display name is not the path.
  EXPECT_FALSE(HasLoadedLibrary(Value::String("library-helper")).assess(process));
  helper.stop();
  // A wildcard would accept any path, so false here means that no image was offered to it.
  EXPECT_FALSE(HasLoadedLibrary(Value::Wildcard()).assess(process));
}

TEST_F(ProcessConditionsTest, ProcessThatExitsBeforeAssessment) {
  RunningHelper helper(program("short-helper", true));
  // Taken while the helper still runs, so the object carries a real pid whose process is then
  // gone.
  const auto process = helper.process();
  helper.stop();
  // Every question fails; only "has no backing file" holds, as the
  // executable can no longer be determined.
  EXPECT_FALSE(ProcessName(Value::Wildcard()).assess(process));
  EXPECT_FALSE(ProcessCDHash("00").assess(process));
  // A signature that cannot be fetched does not count as "not notarised".
  EXPECT_FALSE(ProcessIsNotarised(false).assess(process));
  // The empty condition that held for running helpers in the first test fails here, as there is no
  // executable to apply it to.
  EXPECT_FALSE(ProcessMainExecutable().assess(process));
  EXPECT_FALSE(ProcessHasBackingFile(true).assess(process));
  EXPECT_TRUE(ProcessHasBackingFile(false).assess(process));
  EXPECT_FALSE(ProcessName(Value::Wildcard()).assess(nullptr));
}

}  // namespace
}  // namespace valdrin::dsl
