#pragma once
// The engine's three ways of running a command-line tool and reading what it
// wrote. Each starts the executable directly with the arguments as given (no
// shell, no search of PATH), leaves standard input as it is, reads both
// outputs at once so that a tool filling one pipe is never stalled, and keeps
// all of it. They differ in what they check first, how they decode and what
// they answer when the tool cannot be started.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace valdrin::engine::FileSystemUtils {

// A tool still running this long after its launch is killed and answered as
// one that could not be started (one line logged). The engine runs families
// one after another and every later plugin waits for it, so one hanging tool
// would otherwise hold the whole scan; the system tools it runs answer in
// well under a second.
inline constexpr std::chrono::milliseconds kToolTimeLimit = std::chrono::seconds(60);

// Replaces kToolTimeLimit for the tests of a hanging tool; returns the limit before.
std::chrono::milliseconds setToolTimeLimitForTesting(std::chrono::milliseconds limit);

struct ProcessOutput {
  std::string standardOutput;  // the bytes as the tool wrote them
  std::string standardError;
};

// Throws CPErrorCode::profilesBinNotFound (for any tool) when nothing exists
// at the tilde-expanded launch path, and also, after logging one line, when
// the path as given cannot be launched (a folder, no execute permission,
// "~/tool"). The exit status is not looked at: callers read the output. A
// tool killed at the time limit gives two empty outputs.
ProcessOutput runProcess(const std::string& launchPath, const std::vector<std::string>& arguments);

struct ProcessLines {
  std::vector<std::string> standardOutput;
  std::vector<std::string> standardError;
  std::int32_t status = -1;  // exit code; the signal's number when one ended it
};

// Both outputs split at every "\n": no output is one empty line, output ending
// in "\n" has an empty last line. When either output is not UTF-8, or the tool
// cannot be started (one line logged), two empty lists and status -1.
ProcessLines runProcessForLines(const std::string& launchPath, const std::vector<std::string>& arguments);

struct LocaleProcessResult {
  std::vector<std::string> standardOutput;
  std::vector<std::string> standardError;
  std::int32_t status = -1;  // exit code; the signal's number when one ended it
};

// Runs the tool at the launch path exactly as given (no tilde expansion) with
// an environment of exactly LC_CTYPE=C, LC_ALL="" and LANG="". Both outputs
// are read to their end and split at every "\n"; an output that is not UTF-8
// is dropped (it gives one empty line). Nothing at the path, or a launch that
// fails, logs one line and gives two empty lists and status -1.
LocaleProcessResult runProcessInCLocale(const std::string& launchPath, const std::vector<std::string>& arguments);

}  // namespace valdrin::engine::FileSystemUtils
