// The supervisor when a started job's pidfd cannot be had (descriptors run
// out): its process is still signalled, removed and stopped at shutdown,
// through its pid.
#include "platform/servio/supervisor.h"

#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <future>
#include <string>

#include <gtest/gtest.h>

#include "platform/log/testing.h"
#include "platform/servio/testing/machine_servio.h"

namespace vorne::servio {
namespace {

using namespace std::chrono_literals;
using testing::eventually;

Value sleeper(const std::string& label) {
  return Value(Dictionary{{"Label", Value(label)},
                          {"ProgramArguments", Value(Array{Value("/bin/sleep"), Value("1000")})},
                          {"RunAtLoad", Value(true)}});
}

class SupervisorWithoutPidfds : public ::testing::Test {
 protected:
  SupervisorWithoutPidfds() {
    char pattern[] = "/tmp/supervisor-test-XXXXXX";
    folder_ = ::mkdtemp(pattern);
    // Blocked in every thread before the supervisor's starts: a child's end
    // must wait for its signalfd, not be dropped by another thread.
    sigset_t signals;
    sigemptyset(&signals);
    for (int signal : {SIGCHLD, SIGTERM, SIGINT, SIGHUP}) sigaddset(&signals, signal);
    ::pthread_sigmask(SIG_BLOCK, &signals, &previousMask_);
  }
  ~SupervisorWithoutPidfds() override {
    ::pthread_sigmask(SIG_SETMASK, &previousMask_, nullptr);
    std::filesystem::remove_all(folder_);
  }

  Supervisor::Options options() const {
    Supervisor::Options options;
    options.overridesPath = folder_ + "/overrides.plist";
    options.grace = 200ms;
    options.openPidfd = [](pid_t) {
      errno = EMFILE;
      return -1;
    };
    return options;
  }

  static std::optional<pid_t> pidOf(const Supervisor& supervisor, const std::string& label) {
    const auto record = supervisor.copyJob(kSystemDomain, label);
    if (!record || record->count("PID") == 0) return std::nullopt;
    return static_cast<pid_t>(*record->at("PID").asInt64());
  }

  // Whether the process is gone: supervisor reaps its children, so a process
  // that ended is no longer there at all.
  static bool gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

  std::string folder_;
  sigset_t previousMask_{};
  log::testing::CapturedLog log_;
};

TEST_F(SupervisorWithoutPidfds, SignalsRemovesAndShutsDownThroughThePid) {
  Supervisor supervisor(options());
  for (const char* label : {"com.test.signalled", "com.test.removed", "com.test.last"}) {
    ASSERT_TRUE(supervisor.load(kSystemDomain, std::string("/test/") + label + ".plist", sleeper(label)).done());
  }
  pthread_t runner{};
  std::promise<pthread_t> started;
  auto ended = std::async(std::launch::async, [&] {
    started.set_value(::pthread_self());
    supervisor.run();
  });
  runner = started.get_future().get();

  std::optional<pid_t> signalled, removed, last;
  ASSERT_TRUE(eventually([&] {
    signalled = pidOf(supervisor, "com.test.signalled");
    removed = pidOf(supervisor, "com.test.removed");
    last = pidOf(supervisor, "com.test.last");
    return signalled && removed && last;
  }));

  EXPECT_TRUE(supervisor.kill(kSystemDomain, "com.test.signalled", SIGUSR1).done());
  EXPECT_TRUE(eventually([&] {
    const auto record = supervisor.copyJob(kSystemDomain, "com.test.signalled");
    return record && record->count("LastExitStatus") != 0;
  }));
  EXPECT_EQ(*supervisor.copyJob(kSystemDomain, "com.test.signalled")->at("LastExitStatus").asInt64(), SIGUSR1);

  // Done means the job no longer runs.
  EXPECT_TRUE(supervisor.remove(kSystemDomain, "com.test.removed").done());
  EXPECT_TRUE(eventually([&] { return gone(*removed); }));

  ::pthread_kill(runner, SIGTERM);
  const bool shutDown = ended.wait_for(10s) == std::future_status::ready;
  EXPECT_TRUE(shutDown) << "shutdown waits for a job it could not stop";
  EXPECT_TRUE(eventually([&] { return gone(*last); }));
  // Nothing left behind, whatever failed above; the supervisor, still
  // waiting for one of them, then ends too.
  for (const auto pid : {*signalled, *removed, *last}) {
    if (!gone(pid)) ::kill(pid, SIGKILL);
  }
  ended.wait();
}

}  // namespace
}  // namespace vorne::servio
