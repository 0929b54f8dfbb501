/*
 * Starts real sleep processes and asks about their pids, so the answers rest on the host's own
 * files and their owners. A child has to be alive while it is asked about, because its executable
 * is found through its pid; SleepingChild keeps it for the length of a scope.
 */
#include "framework/runtime/utilities/platform_binary.h"

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

extern char** environ;

namespace {

// A sleeping child running the program at `path`; killed when the object goes.
class SleepingChild {
 public:
  explicit SleepingChild(const std::string& path) {
    // 600 seconds outlast the test, yet still end the child should the destructor not run.
    char* argv[] = {const_cast<char*>(path.c_str()), const_cast<char*>("600"), nullptr};
    if (posix_spawn(&pid_, path.c_str(), nullptr, nullptr, argv, environ) != 0) pid_ = -1;
  }
  ~SleepingChild() {
    // kill with -1 would signal every process it may reach, so the value of a failed spawn must
    // not get there.
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

TEST(IsPlatformBinary, RootOwnedProgramsOfTheSystemFolders) {
  struct stat info {};
  ASSERT_EQ(::stat("/usr/bin/sleep", &info), 0);
  if (info.st_uid != 0 || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) GTEST_SKIP() << "host sleep is not root-owned";
  SleepingChild system("/usr/bin/sleep");
  ASSERT_GT(system.pid(), 0);
  EXPECT_TRUE(is_platform_binary(system.pid()));
}

TEST(IsPlatformBinary, ACopyOutsideTheSystemFoldersIsNot) {
  char pattern[] = "/tmp/platform-binary-test.XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::string copy = std::string(pattern) + "/sleep";
  std::filesystem::copy_file("/usr/bin/sleep", copy);
  ::chmod(copy.c_str(), 0755);
  {
    // The inner scope kills and reaps the child before its executable is deleted.
    SleepingChild child(copy);
    ASSERT_GT(child.pid(), 0);
    EXPECT_FALSE(is_platform_binary(child.pid()));
  }
  std::filesystem::remove_all(pattern);
}

TEST(IsPlatformBinary, ProcessesThatCannotBeLookedAt) {
  EXPECT_FALSE(is_platform_binary(0));
  EXPECT_FALSE(is_platform_binary(-1));
  EXPECT_FALSE(is_platform_binary(0x3FFFFFFF));  // above any pid the kernel hands out
  EXPECT_FALSE(is_platform_binary(2));           // a kernel thread: no executable
}

}  // namespace
