/*
 * Launches real shell and system children and checks what the launch object reports before a
 * launch, after a run and when a launch fails. Tests that look at output go through one helper,
 * which puts a pipe on standard output, launches, drains the pipe and then waits for the exit
 * code. The failure test builds its own folder under /tmp and compares errno values with the code
 * of the thrown error.
 */
#include "framework/runtime/utilities/process_launch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

namespace valdrin {
namespace {

// What the child wrote to a pipe, read after it ended.
std::string outputOf(VDLaunchProcess& process, std::int32_t* status = nullptr) {
  int fds[2];
  EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  process.standardOutput = fds[1];
  // Standard output has to be set before this call. The parent's writing end is closed straight
  // after it, since read would never report end of file while that end stayed open.
  process.processrun();
  ::close(fds[1]);
  std::string text;
  char buffer[256];
  for (ssize_t count; (count = ::read(fds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, count);
  ::close(fds[0]);
  // Waiting comes after reading: a child that fills the pipe blocks until someone reads, so
  // waiting first could hang both sides.
  const std::int32_t ended = process.waitUntilExit();
  if (status) *status = ended;
  return text;
}

TEST(VDLaunchProcess, MadeFromAPathItIsNotLaunched) {
  VDLaunchProcess absolute("/bin/sh");
  ASSERT_TRUE(absolute.executableURL());
  EXPECT_EQ(absolute.executableURL()->text(), "file:///bin/sh");
  EXPECT_EQ(absolute.processIdentifier(), 0);
  EXPECT_EQ(absolute.waitUntilExit(), -1);

  VDLaunchProcess relative("some tool");
  ASSERT_TRUE(relative.executableURL());
  EXPECT_EQ(relative.executableURL()->path(), (std::filesystem::current_path() / "some tool").string());
}

TEST(VDLaunchProcess, RunsTheExecutableWithItsArgumentsAndEnvironment) {
  VDLaunchProcess process("/bin/sh");
  // With sh -c, the first argument after the script becomes $0 and the next $1. Their spaces and
  // semicolon come back unchanged, which shows that nothing splits or interprets the arguments on
  // the way.
  process.arguments = {"-c", "echo \"$0|$1|$VD_ONE|${HOME:-unset}\"; exit 7", "a b", "; rm -rf /"};
  process.environment = std::map<std::string, std::string>{{"VD_ONE", "1"}};
  std::int32_t status = 0;
  EXPECT_EQ(outputOf(process, &status), "a b|; rm -rf /|1|unset\n");
  EXPECT_EQ(status, 7);
  // The helper has already waited for this child, so a second wait must still answer 7.
  EXPECT_EQ(process.waitUntilExit(), 7);
}

TEST(VDLaunchProcess, TheChildGetsNoOtherDescriptorOfTheCaller) {
  const int inherited = ::open("/dev/null", O_RDONLY);  // no close-on-exec on purpose
  // Numbers 0 to 2 are the standard streams, which the child does get, so the check needs a higher
  // one.
  ASSERT_GE(inherited, 3);
  VDLaunchProcess process("/bin/sh");
  process.arguments = {"-c", "[ -e /proc/self/fd/" + std::to_string(inherited) + " ] && echo leaked || echo closed"};
  EXPECT_EQ(outputOf(process), "closed\n");
  ::close(inherited);
}

TEST(VDLaunchProcess, ALaunchFailureIsThePlatformsError) {
  char pattern[] = "/tmp/process-launch-test.XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::string folder = pattern;
  // The temporary stream is closed at the end of this statement, so the script is complete before
  // its mode is set to 0644. Without an execute bit, launching it gives EACCES although the file
  // exists.
  std::ofstream(folder + "/data") << "#!/bin/sh\necho ran\n";
  ::chmod((folder + "/data").c_str(), 0644);
  const struct {
    std::string path;
    int errorNumber;
  } cases[] = {
      {folder + "/missing", ENOENT},
      {folder + "/data", EACCES},
      {"", ENOENT},  // no URL at all
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    VDLaunchProcess process(c.path);
    try {
      process.processrun();
      ADD_FAILURE() << "launched";
    } catch (const ProcessLaunchError& error) {
      EXPECT_EQ(error.domain(), "NSPOSIXErrorDomain");
      EXPECT_EQ(error.code(), c.errorNumber);
    }
    EXPECT_EQ(process.processIdentifier(), 0);
  }
  std::filesystem::remove_all(folder);
}

TEST(VDLaunchProcess, ASecondLaunchIsRefused) {
  VDLaunchProcess process("/bin/true");
  process.processrun();
  const pid_t first = process.processIdentifier();
  EXPECT_GT(first, 0);
  EXPECT_THROW(process.processrun(), ProcessLaunchError);
  // The refused launch must leave the first child's pid in place, or the wait below could not
  // reach that child.
  EXPECT_EQ(process.processIdentifier(), first);
  EXPECT_EQ(process.waitUntilExit(), 0);
}

}  // namespace
}  // namespace valdrin
