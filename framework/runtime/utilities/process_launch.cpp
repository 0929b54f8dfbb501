/*
 * Starts one child with posix_spawn and collects its end. processrun builds the argument and
 * environment arrays, has prepare set up signals and descriptors, and records the pid only on
 * success. waitUntilExit then reaps the child and keeps the status for later calls, so pid_ tells
 * whether a launch happened and waited_ whether its result is known.
 */
#include "framework/runtime/utilities/process_launch.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace valdrin {
namespace {

// Owns the spawn attributes and file actions for one launch.
struct SpawnSettings {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  // Set only after the matching init succeeds, because destroying an object that was never
  // initialised is undefined.
  bool actionsMade = false;
  bool attributesMade = false;
  ~SpawnSettings() {
    if (actionsMade) posix_spawn_file_actions_destroy(&actions);
    if (attributesMade) posix_spawnattr_destroy(&attributes);
  }
};

// Returns 0 or the error number of the first step that fails. Whatever was made by then is
// released by the destructor of the settings.
int prepare(SpawnSettings& settings, const std::optional<int>& input, const std::optional<int>& output,
            const std::optional<int>& error) {
  int result = posix_spawn_file_actions_init(&settings.actions);
  if (result != 0) return result;
  settings.actionsMade = true;
  if ((result = posix_spawnattr_init(&settings.attributes)) != 0) return result;
  settings.attributesMade = true;
  sigset_t noSignals;
  sigset_t allSignals;
  sigemptyset(&noSignals);
  sigfillset(&allSignals);
  // A caller that blocks or ignores signals (for its own signal sources) must
  // not hand that on to the child.
  if ((result = posix_spawnattr_setflags(&settings.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF)) != 0 ||
      (result = posix_spawnattr_setsigmask(&settings.attributes, &noSignals)) != 0 ||
      (result = posix_spawnattr_setsigdefault(&settings.attributes, &allSignals)) != 0) {
    return result;
  }
  const std::pair<const std::optional<int>*, int> streams[] = {
      {&input, STDIN_FILENO}, {&output, STDOUT_FILENO}, {&error, STDERR_FILENO}};
  // An empty optional leaves the stream as inherited. File actions run in the order they were
  // added, so these copies must come before the closing step, which would otherwise close their
  // sources.
  for (const auto& [fd, target] : streams) {
    if (*fd && (result = posix_spawn_file_actions_adddup2(&settings.actions, **fd, target)) != 0) return result;
  }
  // The framework runs as root among files malware controls: no descriptor
  // it holds reaches a child by accident.
  return posix_spawn_file_actions_addclosefrom_np(&settings.actions, STDERR_FILENO + 1);
}

}  // namespace

VDLaunchProcess::VDLaunchProcess(const std::string& executable) : executableURL_(vorne::FileURL::fromPath(executable)) {}

VDLaunchProcess::~VDLaunchProcess() {
  // WNOHANG reaps a child that has already ended without making the destructor wait for one that
  // still runs.
  if (pid_ > 0 && !waited_) ::waitpid(pid_, nullptr, WNOHANG);
}

void VDLaunchProcess::processrun() {
  if (pid_ > 0) throw ProcessLaunchError(EBUSY, "The process was launched already");
  if (!executableURL_) throw ProcessLaunchError(ENOENT, "The process has no executable");
  const std::string path = executableURL_->path();

  std::vector<std::string> words{path};
  words.insert(words.end(), arguments.begin(), arguments.end());
  // The pointers are taken only once words is complete; a later insertion could move the strings
  // and leave argv dangling.
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  std::vector<std::string> variables;
  std::vector<char*> envp;
  // An empty map gives the child an empty environment, while no map at all passes on the one of
  // this process.
  if (environment) {
    for (const auto& [name, value] : *environment) variables.push_back(name + "=" + value);
    for (auto& variable : variables) envp.push_back(variable.data());
    envp.push_back(nullptr);
  }

  SpawnSettings settings;
  int result = prepare(settings, standardInput, standardOutput, standardError);
  pid_t pid = 0;
  if (result == 0) {
    result = posix_spawn(&pid, path.c_str(), &settings.actions, &settings.attributes, argv.data(),
                         environment ? envp.data() : environ);
  }
  // posix_spawn returns its error number, so the text is made from result and not from errno.
  if (result != 0) throw ProcessLaunchError(result, "Failed to launch " + path + ": " + std::strerror(result));
  pid_ = pid;
}

std::int32_t VDLaunchProcess::waitUntilExit() {
  // A reaped child cannot be waited for again, so later calls get the stored status.
  if (waited_) return terminationStatus_;
  if (pid_ <= 0) return -1;
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0) {
    // A signal handled during the wait is no failure, and the wait starts over.
    if (errno != EINTR) return -1;
  }
  waited_ = true;
  // Exit codes and signal numbers share one value: exit code 9 and death by signal 9 both give 9.
  if (WIFEXITED(status)) terminationStatus_ = WEXITSTATUS(status);
  else if (WIFSIGNALED(status)) terminationStatus_ = WTERMSIG(status);
  return terminationStatus_;
}

}  // namespace valdrin
