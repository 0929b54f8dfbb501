#pragma once
// What the special remediations' machine tests share: programs started from
// planted paths and watched until they end, and a developer-tools bundle.

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/core/special_remediations/threnn_ghost/threnn_ghost_constants.h"
#include "platform/servio/testing/machine_servio.h"
#include "platform/values/plist_io.h"

extern char** environ;

namespace valdrin::engine::machine_testing {

// Starts `program` with `arguments` and returns its pid once it runs the program.
inline pid_t start(const std::string& program, const std::vector<std::string>& arguments) {
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  EXPECT_EQ(::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ), 0) << program;
  return pid;
}

// Copies sleep to `path` as a program.
inline void copySleepTo(const std::string& path) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::filesystem::copy_file("/bin/sleep", path, std::filesystem::copy_options::overwrite_existing);
  ::chmod(path.c_str(), 0755);
}

// A copy of sleep at `path`, started; its pid.
inline pid_t startSleeperAt(const std::string& path) {
  copySleepTo(path);
  return start(path, {"1000"});
}

// The signal that ended the child (-1 for an exit); 0 when it still runs,
// at once or, with `wait`, after the polling bound of `eventually`, so a
// child that was never signalled fails the test instead of holding it.
inline int endingSignal(pid_t pid, bool wait) {
  int status = 0;
  const auto reaped = [&] { return ::waitpid(pid, &status, WNOHANG) == pid; };
  if (wait ? !vorne::servio::testing::eventually(reaped) : !reaped()) return 0;
  return WIFSIGNALED(status) ? WTERMSIG(status) : -1;
}

inline void stop(pid_t pid) {
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

// The developer-tools application at `bundle`, its main executable a copy
// of sleep; the executable's path.
inline std::string plantThrenn(const std::string& bundle) {
  vorne::servio::testing::writeFile(
      bundle + "/Contents/Info.plist",
      vorne::writeXmlPropertyList(
          vorne::Dictionary{{"CFBundleExecutable", "Threnn"}, {"CFBundleIdentifier", thrennBundleIdentifier()}}));
  const std::string executable = bundle + "/Contents/Vorne/Threnn";
  copySleepTo(executable);
  return executable;
}

}  // namespace valdrin::engine::machine_testing
