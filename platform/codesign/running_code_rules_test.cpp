// The rule that a process speaks for its signature only while it runs
// nothing but its signed image and root-protected or same-team code.
#include "platform/codesign/running_code_rules.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>

#include <functional>

#include <gmock/gmock.h>

#include "platform/codesign/test_support.h"
#include "platform/posix/unique_fd.h"

namespace vorne::codesign_test {
namespace {

using ::testing::HasSubstr;

TEST(RunningCodeRulesTest, LoaderVariables) {
  struct Case {
    const char* entry;
    bool loader;
  };
  // The name ends at the first '=', or at the end of an entry that has none, so a bare LD_PRELOAD
  // matches. OLD_PRELOAD holds LD_ but does not start with it, and in the PATH entry LD_PRELOAD is
  // part of the value.
  const std::vector<Case> cases = {
      {"LD_PRELOAD=/tmp/x.so", true},  {"LD_LIBRARY_PATH=/tmp", true}, {"LD_AUDIT=/tmp/a.so", true},
      {"LD_BIND_NOW=1", true},         {"LD_PRELOAD", true},           {"GCONV_PATH=/tmp", true},
      {"OLD_PRELOAD=/tmp/x.so", false}, {"PATH=/usr/bin:LD_PRELOAD", false}, {"TMPDIR=/tmp", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isLoaderVariable(c.entry), c.loader) << c.entry;
}

TEST(RunningCodeRulesTest, ExecutableMappingLines) {
  struct Case {
    const char* line;
    // None means the line must give no mapping at all.
    std::optional<std::string> path;
  };
  // The path is everything after the inode, so "/tmp/my lib.so (deleted)" keeps its spaces and
  // suffix. The r--p line lacks the x, the [vdso] and unnamed lines have no path starting with
  // '/', and "zz" does not parse as a hexadecimal major number.
  const std::vector<Case> cases = {
      {"7f1c2a000000-7f1c2a028000 r-xp 00028000 fd:01 1054 /usr/lib/x86_64-linux-gnu/libc.so.6",
       "/usr/lib/x86_64-linux-gnu/libc.so.6"},
      {"55d0c0a00000-55d0c0a01000 r-xp 00000000 08:11 77 /tmp/my lib.so (deleted)", "/tmp/my lib.so (deleted)"},
      {"7f1c2a000000-7f1c2a028000 r--p 00000000 fd:01 1054 /usr/lib/x86_64-linux-gnu/libc.so.6", std::nullopt},
      {"7ffd5a1f0000-7ffd5a1f2000 r-xp 00000000 00:00 0                          [vdso]", std::nullopt},
      {"7f1c2b000000-7f1c2b001000 rwxp 00000000 00:00 0 ", std::nullopt},
      {"garbage", std::nullopt},
      {"7f1c2a000000-7f1c2a028000 r-xp 00028000 zz:01 1054 /lib/x.so", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const auto mapping = parseExecutableMapping(c.line);
    ASSERT_EQ(mapping.has_value(), c.path.has_value());
    if (!mapping) continue;
    EXPECT_EQ(mapping->path, *c.path);
  }
  const auto libc = parseExecutableMapping("7f1c2a000000-7f1c2a028000 r-xp 00028000 fd:01 1054 /lib/libc.so.6");
  ASSERT_TRUE(libc);
  EXPECT_EQ(libc->range, "7f1c2a000000-7f1c2a028000");
  // Device numbers in maps are hexadecimal while the inode is decimal: "fd:01" is major 253, minor
  // 1, and "1054" stays 1054.
  EXPECT_EQ(libc->device, makedev(0xfd, 0x01));
  EXPECT_EQ(libc->inode, 1054u);
}

TEST(RunningCodeRulesTest, AnonymousExecutableMappingLines) {
  struct Case {
    const char* line;
    bool anonymous;
  };
  // A bracketed name excuses nothing by itself: [stack] and [anon:jit] count once they are
  // executable, and only the kernel's own names are exempt. The libc line is a file because its
  // name starts with '/' and its inode is not 0; the rw-p line fails on the missing x.
  const std::vector<Case> cases = {
      {"7f1c2b000000-7f1c2b001000 rwxp 00000000 00:00 0 ", true},
      {"7f1c2b000000-7f1c2b001000 r-xp 00000000 00:00 0", true},
      {"7f1c2b000000-7f1c2b001000 r-xp 00000000 00:00 0                          [anon:jit]", true},
      {"7ffd5a000000-7ffd5a021000 rwxp 00000000 00:00 0                          [stack]", true},
      {"7ffd5a1f0000-7ffd5a1f2000 r-xp 00000000 00:00 0                          [vdso]", false},
      {"ffffffffff600000-ffffffffff601000 --xp 00000000 00:00 0                  [vsyscall]", false},
      {"7f1c2a000000-7f1c2a028000 r-xp 00028000 fd:01 1054 /usr/lib/x86_64-linux-gnu/libc.so.6", false},
      {"7f1c2b000000-7f1c2b001000 rw-p 00000000 00:00 0 ", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isAnonymousExecutableMapping(c.line), c.anonymous) << c.line;
}

TEST(RunningCodeRulesTest, RootProtectedFiles) {
  struct Case {
    const char* name;
    uid_t owner;
    mode_t mode;
    bool protectedFile;
  };
  // Each refused row breaks one condition: 0775 sets the group write bit, 0757 the write bit for
  // others, 501 is not root, and S_IFCHR is a device.
  const std::vector<Case> cases = {
      {"root, 0755", 0, S_IFREG | 0755, true},
      {"root, 0644", 0, S_IFREG | 0644, true},
      {"root, group-writable", 0, S_IFREG | 0775, false},
      {"root, writable by others", 0, S_IFREG | 0757, false},
      {"a user's", 501, S_IFREG | 0755, false},
      {"root, not a regular file", 0, S_IFCHR | 0644, false},
  };
  for (const auto& c : cases) {
    struct stat info {};
    info.st_uid = c.owner;
    info.st_mode = c.mode;
    EXPECT_EQ(isRootProtectedFile(info), c.protectedFile) << c.name;
  }
}

// This test process maps a copy of a file executable, as a loaded library
// would be; the copy's owner, mode and signature decide.
class ForeignMappingTest : public CodeSigningTest {
 protected:
  // Owns one mapping and unmaps it at the end of its scope. The tests inspect their own process,
  // so a mapping left behind would show up in every later reading of /proc/<pid>/maps and could
  // refuse a case that has nothing to do with it.
  struct Mapped {
    void* address = MAP_FAILED;
    std::size_t size = 0;
    ~Mapped() {
      if (address != MAP_FAILED) ::munmap(address, size);
    }
  };

  // Returns nothing because the ASSERT macros need a void function. The descriptor may close on
  // return: a mapping keeps its own reference to the file.
  void mapExecutable(const std::filesystem::path& path, Mapped& mapped) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(fd);
    mapped.size = 4096;
    mapped.address = ::mmap(nullptr, mapped.size, PROT_READ | PROT_EXEC, MAP_PRIVATE, fd.get(), 0);
    ASSERT_NE(mapped.address, MAP_FAILED);
  }

  // The image is this test program; its team and the mapped file's are given.
  SignedImage image(std::optional<std::string> team, std::optional<std::string> fileTeam) {
    // stat follows the /proc link, so these are the device and inode of the test program itself,
    // which it really does map.
    struct stat self {};
    EXPECT_EQ(::stat("/proc/self/exe", &self), 0);
    SignedImage image;
    image.device = self.st_dev;
    image.inode = self.st_ino;
    // Both callbacks capture by value, since they are called after this function's parameters are
    // gone.
    image.team = [team] { return team; };
    // Ignores the descriptor and answers with the given team, so no signature is read or verified
    // here; none stands for an invalid or untrusted one.
    image.trustedTeamOfFile = [fileTeam](int) { return fileTeam; };
    return image;
  }
};

// Code written at run time, and a process that does not map its image (one
// that pointed /proc/<pid>/exe at a file it never ran), speak for no signature.
TEST_F(ForeignMappingTest, AnonymousCodeAndAMissingImageAreRefused) {
  // The baseline for the refusals below. No mapped file has a trusted team here, so every
  // executable mapping besides the image passes only by being root-protected.
  EXPECT_EQ(foreignMappingOf(::getpid(), image("TEAM1", std::nullopt)), std::nullopt);

  SignedImage elsewhere = image("TEAM1", std::nullopt);
  // With another inode no mapping matches the image. That refusal comes after the loop over the
  // mappings, so this program's own file is then judged like any other mapped file and must pass
  // first.
  elsewhere.inode += 1;
  const auto missing = foreignMappingOf(::getpid(), elsewhere);
  ASSERT_TRUE(missing);
  EXPECT_EQ(*missing, "it maps no code of its signed image");

  Mapped anonymous;
  anonymous.size = 4096;
  // Nothing is ever written to or run from this page; an executable mapping without a file is
  // enough for the refusal.
  anonymous.address = ::mmap(nullptr, anonymous.size, PROT_READ | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(anonymous.address, MAP_FAILED);
  const auto reason = foreignMappingOf(::getpid(), image("TEAM1", std::nullopt));
  ASSERT_TRUE(reason);
  EXPECT_THAT(*reason, HasSubstr("it runs code from memory that maps no file"));
}

TEST_F(ForeignMappingTest, OwnerModeAndTeamOfMappedCodeDecide) {
  // Only root can give files away. Otherwise the copies belong to the user running the test, which
  // suits the rows for a user's file, while the rows that need owner 0 are skipped.
  const bool root = ::geteuid() == 0;
  struct Case {
    const char* name;
    bool needsRoot;
    uid_t owner;  // when root
    mode_t mode;
    std::optional<std::string> imageTeam;
    std::optional<std::string> fileTeam;
    bool refused;
  };
  // The root-owned 0775 row falls through to the team comparison and is refused because the file
  // has no team. In the last row both teams are empty strings and so equal, but an empty image
  // team is never allowed to match.
  const std::vector<Case> cases = {
      {"root-owned, unwritable by others", true, 0, 0755, "TEAM1", std::nullopt, false},
      {"root-owned, group-writable", true, 0, 0775, "TEAM1", std::nullopt, true},
      {"a user's", false, 65534, 0755, "TEAM1", std::nullopt, true},
      {"a user's, signed by the image's team", false, 65534, 0755, "TEAM1", "TEAM1", false},
      {"a user's, signed by another team", false, 65534, 0755, "TEAM1", "TEAM2", true},
      {"a user's, image without a team", false, 65534, 0755, "", "", true},
  };
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needsRoot && !root) continue;
    const auto path = program("mapped-" + std::to_string(index++), "/bin/true");
    if (root) {
      ASSERT_EQ(::chown(path.c_str(), c.owner, c.owner), 0);
    }
    ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
    // Declared inside the loop so that each case unmaps its file before the next one. A refused
    // file still mapped would otherwise be the one the next case reports.
    Mapped mapped;
    mapExecutable(path, mapped);
    const auto reason = foreignMappingOf(::getpid(), image(c.imageTeam, c.fileTeam));
    if (c.refused) {
      ASSERT_TRUE(reason);
      // The path in the reason shows that this file caused the refusal, and not some other mapping
      // of the test process.
      EXPECT_THAT(*reason, HasSubstr(path.string()));
    } else {
      EXPECT_EQ(reason, std::nullopt);
    }
  }
}

// A signed program run with a chosen environment, optionally traced by this test.
class RunningCodeRulesProcessTest : public CodeSigningTest {
 protected:
  // Takes the environment by value because envp points into its strings, which must stay alive and
  // writable until the spawn. Both arrays end with a null pointer, as posix_spawn requires. The
  // argument "30" is the number of seconds sleep runs, which bounds how long a case may take.
  pid_t start(const std::filesystem::path& program, std::vector<std::string> environment) {
    const std::string path = program.string();
    char* const argv[] = {const_cast<char*>(path.c_str()), const_cast<char*>("30"), nullptr};
    std::vector<char*> envp;
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    EXPECT_EQ(::posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, envp.data()), 0);
    children_.push_back(pid);
    // posix_spawn returns while the child's exec is still laying out its
    // image; the rule refuses a process in that state, so wait it out.
    for (int i = 0; i < 2000 && readEnvironment(pid).empty(); ++i) ::usleep(5000);
    return pid;
  }
  void TearDown() override {
    // Killing alone would leave zombies; waitpid reaps each child before the base class tears
    // down.
    for (pid_t pid : children_) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    CodeSigningTest::TearDown();
  }
  // Gives an empty string both when the file cannot be opened and while the environment is not
  // laid out yet, which is what start() polls for. It waits at most 2000 times 5 ms, about 10
  // seconds, and a child given an empty environment would use all of it.
  static std::string readEnvironment(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/environ");
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  std::filesystem::path signedSleep() {
    const auto path = program("sleeper", "/bin/sleep");
    SigningOptions options;
    options.identifier = "com.orvel.sleeper";
    options.identity = maker();
    EXPECT_EQ(signCode(path, options), kStatusSuccess);
    return path;
  }
  std::vector<pid_t> children_;
};

TEST_F(RunningCodeRulesProcessTest, TracedOrLoaderChangedProcessDoesNotSpeakForItsSignature) {
  const auto sleeper = signedSleep();
  struct Case {
    const char* name;
    std::vector<std::string> environment;
    bool traced;
    // A part of the expected diagnostic; none means that both checks must succeed.
    std::optional<std::string> reason;
  };
  // The variable's name decides, not its effect: the preload and audit files do not exist, and
  // LD_LIBRARY_PATH= has no value, yet all three are refused.
  const std::vector<Case> cases = {
      {"plain", {"PATH=/usr/bin", "TMPDIR=/tmp"}, false, std::nullopt},
      {"preload", {"LD_PRELOAD=/nonexistent/preload.so"}, false, "started with LD_PRELOAD"},
      {"empty library path", {"PATH=/usr/bin", "LD_LIBRARY_PATH="}, false, "started with LD_LIBRARY_PATH"},
      {"audit", {"LD_AUDIT=/nonexistent/audit.so"}, false, "started with LD_AUDIT"},
      {"traced", {"PATH=/usr/bin"}, true, "traced by process " + std::to_string(::getpid())},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const pid_t pid = start(sleeper, c.environment);
    if (c.traced) {
      // PTRACE_SEIZE attaches without stopping the child. The kernel then shows this test's pid as
      // TracerPid in the child's status, which is the number the expected reason holds.
      ASSERT_EQ(::ptrace(PTRACE_SEIZE, pid, nullptr, nullptr), 0) << std::strerror(errno);
    }
    Value entitlements;
    std::string diagnostic;
    // Both public entry points apply the process rule before they verify the signature, so they
    // must agree on the status. Only this call is given a diagnostic to fill.
    const CodeSignStatus entitlementStatus = copyProcessEntitlements(pid, entitlements, paths_, &diagnostic);
    const CodeSignStatus requirementStatus = checkProcessRequirement(pid, "anchor orvel", paths_);
    if (c.reason) {
      EXPECT_EQ(entitlementStatus, kStatusCodeModified);
      EXPECT_EQ(requirementStatus, kStatusCodeModified);
      EXPECT_THAT(diagnostic, HasSubstr(*c.reason));
    } else {
      EXPECT_EQ(entitlementStatus, kStatusSuccess) << diagnostic;
      EXPECT_EQ(requirementStatus, kStatusSuccess);
    }
  }
}

// Who may control a process, and in which user namespace it lives: children
// that change their user, dumpable state or namespace, then wait.
class ProcessControlTest : public ::testing::Test {
 protected:
  // Runs `prepare` in a child, which then reports and waits to be killed.
  pid_t child(const std::function<bool()>& prepare) {
    // The pipe makes the parent wait until the child has finished preparing, so that no test looks
    // at a process halfway through its change.
    int ready[2];
    EXPECT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
      const char verdict = prepare() ? 'y' : 'n';
      [[maybe_unused]] auto written = ::write(ready[1], &verdict, 1);
      // The child must not return from here, or it would go on running the test program as a
      // second copy. It stays paused until TearDown kills it.
      for (;;) ::pause();
    }
    ::close(ready[1]);
    char verdict = 'n';
    // The parent has closed its own write end, so a child that dies before reporting ends the read
    // with 0 bytes instead of blocking it, and the verdict stays 'n'.
    EXPECT_EQ(::read(ready[0], &verdict, 1), 1);
    ::close(ready[0]);
    children_.push_back(pid);
    EXPECT_EQ(verdict, 'y') << "the child could not prepare itself";
    return pid;
  }
  void TearDown() override {
    for (pid_t pid : children_) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
  std::vector<pid_t> children_;
};

TEST_F(ProcessControlTest, DumpableProcessOfAnotherUserIsUnderOutsideControl) {
  if (::geteuid() != 0) GTEST_SKIP() << "changing users needs root";
  struct Case {
    const char* name;
    bool nonDumpable;
    // Compared with the whole result, so none means that the process must be accepted.
    std::optional<std::string> reason;
  };
  const std::vector<Case> cases = {
      {"another user's, dumpable", false, "it may be controlled by every process of user 65534 (it is dumpable)"},
      {"another user's, not dumpable", true, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The group is changed first, since the process loses the right to do so once it has given up
    // user 0. With a dumpable child the kernel shows user 65534 as owner of its status file,
    // otherwise root, and that owner is what the rule reads.
    const pid_t pid = child([&] {
      // The kernel makes a process that changes its user non-dumpable; it
      // chooses again, as an entitled program (or a careless one) would.
      return ::setresgid(65534, 65534, 65534) == 0 && ::setresuid(65534, 65534, 65534) == 0 &&
             ::prctl(PR_SET_DUMPABLE, c.nonDumpable ? 0 : 1, 0, 0, 0) == 0;
    });
    EXPECT_EQ(outsideControlOf(pid), c.reason);
  }
  // Root's own processes, and this user's, are no further from control than this one.
  EXPECT_EQ(outsideControlOf(child([] { return true; })), std::nullopt);
}

TEST_F(ProcessControlTest, ProcessInAnotherUserNamespaceIsRefused) {
  EXPECT_EQ(foreignUserNamespaceOf(::getpid()), std::nullopt);
  // unshare with CLONE_NEWUSER requires a single-threaded caller, which a freshly forked child is.
  // Where the system forbids new user namespaces the child reports 'n' and the test fails rather
  // than being skipped.
  const pid_t pid = child([] { return ::unshare(CLONE_NEWUSER) == 0; });
  EXPECT_EQ(foreignUserNamespaceOf(pid), "it runs in another user namespace");
}

}  // namespace
}  // namespace vorne::codesign_test
