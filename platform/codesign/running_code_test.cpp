/*
 * Spawns signed copies of a sleep program and checks what the service reports about them as live
 * processes. Each test signs a program through the fixture, hands the path to Child, and queries
 * the resulting pid while that process still runs. Signing must come before spawning, because the
 * checks concern the image the kernel has loaded. The cases cover accepted, ad hoc and foreign
 * signatures, a file swapped after launch, and pids with no process.
 */
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include "platform/codesign/test_support.h"

namespace vorne::codesign_test {
namespace {

// A child process that runs a given program until the test ends.
class Child {
 public:
  explicit Child(const std::filesystem::path& program) {
    const std::string path = program.string();
    // The argument keeps the program asleep for 30 seconds, so a test has to finish its queries
    // within that time.
    char* const argv[] = {const_cast<char*>(path.c_str()), const_cast<char*>("30"), nullptr};
    // One variable is enough, but the environment must not be empty: the wait below takes a
    // non-empty environ as the sign that exec is done.
    char* const envp[] = {const_cast<char*>("PATH=/usr/bin"), nullptr};
    EXPECT_EQ(::posix_spawn(&pid_, path.c_str(), nullptr, nullptr, argv, envp), 0);
    // posix_spawn returns while the exec is still laying out the image; a
    // process in that state does not yet speak for its signature.
    for (int i = 0; i < 2000 && environment().empty(); ++i) ::usleep(5000);
  }
  // The pid stays reserved until waitpid reaps the child, so the kill cannot hit another process
  // even if the sleep has already ended.
  ~Child() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  pid_t pid() const { return pid_; }

 private:
  // Gives an empty string while the file cannot be read or holds nothing yet. The constructor
  // polls this up to 2000 times at 5 ms, so it gives up after about ten seconds.
  std::string environment() const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/environ");
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  pid_t pid_ = 0;
};

const char* const kEntitlements = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>com.orvel.private.valdrin.trustedpluginservice</key><true/></dict></plist>
)";

class RunningCodeTest : public CodeSigningTest {
 protected:
  std::filesystem::path signedSleep(const std::string& name, std::shared_ptr<SigningIdentity> id) {
    const auto path = program(name, "/bin/sleep");
    SigningOptions options;
    options.identifier = "com.orvel." + name;
    // strlen leaves the terminating NUL out of the signed entitlements.
    options.entitlements = std::vector<std::uint8_t>(kEntitlements, kEntitlements + std::strlen(kEntitlements));
    options.identity = std::move(id);
    EXPECT_EQ(signCode(path, options), kStatusSuccess);
    return path;
  }
};

TEST_F(RunningCodeTest, MakerSignedProcessSatisfiesAnchorOrvelAndShowsItsEntitlements) {
  Child child(signedSleep("service", maker()));
  EXPECT_EQ(checkProcessRequirement(child.pid(), "anchor orvel", paths_), kStatusSuccess);
  // The identifier signed here is com.orvel.service, so this well-formed requirement fails as
  // unsatisfied, while the incomplete "anchor" below is a syntax error.
  EXPECT_EQ(checkProcessRequirement(child.pid(), "identifier \"com.orvel.other\"", paths_),
            kStatusRequirementUnsatisfied);
  EXPECT_EQ(checkProcessRequirement(child.pid(), "anchor", paths_), kStatusRequirementSyntax);
  Value entitlements;
  ASSERT_EQ(copyProcessEntitlements(child.pid(), entitlements, paths_), kStatusSuccess);
  EXPECT_EQ(*entitlements.find("com.orvel.private.valdrin.trustedpluginservice"), Value(true));

  std::shared_ptr<RunningCode> running;
  ASSERT_EQ(RunningCode::forProcess(child.pid(), running, paths_), kStatusSuccess);
  std::shared_ptr<StaticCode> code;
  ASSERT_EQ(running->copyStaticCode(code), kStatusSuccess);
  EXPECT_EQ(code->mainExecutable(), dir_ / "service");
}

TEST_F(RunningCodeTest, AdHocAndForeignProcessesGetNoEntitlements) {
  Child adhoc(signedSleep("adhoc", nullptr));
  Child stranger(signedSleep("stranger", foreign()));
  for (pid_t pid : {adhoc.pid(), stranger.pid()}) {
    Value entitlements;
    EXPECT_NE(copyProcessEntitlements(pid, entitlements, paths_), kStatusSuccess);
    // Even on failure the output must be a dictionary, and an empty one. ASSERT stops here because
    // the next line dereferences it.
    ASSERT_TRUE(entitlements.asDictionary());
    EXPECT_TRUE(entitlements.asDictionary()->empty());
    EXPECT_NE(checkProcessRequirement(pid, "anchor orvel", paths_), kStatusSuccess);
  }
}

TEST_F(RunningCodeTest, FileReplacedUnderTheProcessIsNotItsCode) {
  const auto path = signedSleep("replaced", maker());
  Child child(path);
  std::shared_ptr<RunningCode> running;
  // Taken before the rename, so the later calls have to notice the swap themselves.
  ASSERT_EQ(RunningCode::forProcess(child.pid(), running, paths_), kStatusSuccess);
  // A validly signed file now sits at the path, but the process runs the old image.
  const auto replacement = signedSleep("replacement", maker());
  // rename only repoints the directory entry; the process keeps the old inode mapped.
  std::filesystem::rename(replacement, path);
  std::shared_ptr<StaticCode> code;
  EXPECT_EQ(running->copyStaticCode(code), kStatusRunningImageChanged);
  EXPECT_EQ(running->checkValidity(0), kStatusRunningImageChanged);
}

TEST_F(RunningCodeTest, UnknownProcess) {
  std::shared_ptr<RunningCode> running;
  EXPECT_EQ(RunningCode::forProcess(0, running, paths_), kStatusNoSuchProcess);
  // 0x3ffffff0 is 1073741808, far above the largest pid Linux hands out (4194304).
  EXPECT_EQ(RunningCode::forProcess(0x3ffffff0, running, paths_), kStatusNoSuchProcess);
  Value entitlements;
  EXPECT_EQ(copyProcessEntitlements(0x3ffffff0, entitlements, paths_), kStatusNoSuchProcess);
}

}  // namespace
}  // namespace vorne::codesign_test
