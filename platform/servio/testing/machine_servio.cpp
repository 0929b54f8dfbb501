/*
 * Puts files in place for a real servio process, then drives it: RunningServio forks the program
 * and holds its constructor until the system domain answers a client. The job queries ask through
 * a ServioClient, so they tell what the service reports, not what is on disk. The process is
 * reaped by whichever of running() and stop() first finds it ended, and status_ carries that
 * result to later calls.
 */
#include "platform/servio/testing/machine_servio.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "platform/servio/servio_client.h"
#include "platform/values/plist_io.h"

namespace vorne::servio::testing {

// The old entry is removed first, so a link at the path is replaced and not written through. The
// mode is set last because the stream creates the file with the umask applied.
void writeFile(const std::string& path, const std::string& bytes, mode_t mode) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::filesystem::remove(path);
  std::ofstream(path, std::ios::binary) << bytes;
  ::chmod(path.c_str(), mode);
}

void writeJob(const std::string& path, const Dictionary& job) { writeFile(path, writeXmlPropertyList(Value(job))); }

void installProgram(const std::string& source, const std::string& destination) {
  namespace fs = std::filesystem;
  fs::create_directories(fs::path(destination).parent_path());
  fs::copy_file(source, destination, fs::copy_options::overwrite_existing);
  fs::permissions(destination, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec);
}

bool systemJobLoaded(const std::string& label) { return ServioClient().copyJob(Domain::System, label).has_value(); }

bool systemJobRunning(const std::string& label) {
  const auto job = ServioClient().copyJob(Domain::System, label);
  return job && job->find("PID") != job->end();
}

bool userJobLoaded(uid_t uid, const std::string& label) {
  return ServioClient().copyUserJob(uid, label).has_value();
}

bool userJobRunning(uid_t uid, const std::string& label) {
  const auto job = ServioClient().copyUserJob(uid, label);
  return job && job->find("PID") != job->end();
}

void takeOutJobFiles(const std::string& prefix) {
  // The empty base gives /Library/LaunchDaemons and /Library/LaunchAgents. An empty prefix would
  // match every entry.
  for (const char* base : {"/System", "/Library/Orvel/System", ""}) {
    for (const char* kind : {"LaunchDaemons", "LaunchAgents"}) {
      const std::filesystem::path folder = std::string(base) + "/Library/" + kind;
      // With the error code, a missing folder gives an iterator already at its end instead of an
      // exception that would cut the sweep short.
      std::error_code error;
      for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        if (entry.path().filename().string().starts_with(prefix)) std::filesystem::remove(entry.path());
      }
    }
  }
}

Dictionary job(const std::string& label, std::vector<std::string> arguments, Dictionary more) {
  Array array;
  for (auto& argument : arguments) array.emplace_back(std::move(argument));
  // Set after the caller's keys, so these two win over the same keys in `more`.
  more["Label"] = Value(label);
  more["ProgramArguments"] = Value(std::move(array));
  return more;
}

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // One last look: the condition may have come true during the final sleep, and a zero timeout
  // still tests it once.
  return condition();
}

RunningServio::RunningServio(const std::string& program) {
  pid_ = ::fork();
  if (pid_ == 0) {
    ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  if (pid_ < 0) throw std::runtime_error("cannot start servio");
  ServioClient client;
  if (!eventually([&] { return client.copyAllJobs(Domain::System).has_value(); })) {
    throw std::runtime_error("servio did not answer");
  }
}

bool RunningServio::running() {
  // -1 stands for not yet reaped. Otherwise status_ holds the raw waitpid status, so exit code 1
  // is kept as 256.
  if (status_ != -1) return false;
  int status = 0;
  if (::waitpid(pid_, &status, WNOHANG) == 0) return true;
  status_ = status;
  return false;
}

int RunningServio::stop() {
  // Once reaped, the pid may belong to another process, so it must not be signalled again. This
  // also lets the destructor follow an explicit stop().
  if (status_ != -1) return status_;
  ::kill(pid_, SIGTERM);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  status_ = status;
  return status_;
}

RunningServio::~RunningServio() { stop(); }

}  // namespace vorne::servio::testing
