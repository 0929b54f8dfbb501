#pragma once
// servio's loaded-job table and its processes: starts jobs, reaps them,
// restarts kept-alive jobs with a bounded back-off, stops removed jobs
// (SIGTERM through a pidfd, SIGKILL after a grace period) and logs each
// start, exit and restart. Calls from the Qrel service run on its threads;
// everything that starts or reaps a process runs in run(), on the main thread.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/log/log.h"
#include "platform/posix/unique_fd.h"
#include "platform/qrel/service_names.h"
#include "platform/servio/job_description.h"
#include "platform/servio/job_endpoints.h"
#include "platform/servio/servio_interface.h"
#include "platform/values/value.h"

namespace vorne::servio {

// The system domain, or the uid of a user's domain.
using DomainKey = std::int64_t;
inline constexpr DomainKey kSystemDomain = -1;

// The most jobs one user's domain may hold, its jobs still being stopped
// included. Any local user may load jobs into its own domain, and every
// running job holds one of root's descriptors (its pidfd): without a bound,
// one user could leave servio none for the rest of the machine. A user's
// own agents are some tens at most.
inline constexpr std::size_t kMaximumJobsPerUserDomain = 128;

// Bounds of one domain's disabled labels. Any local user may disable labels
// in its own domain, and each one is kept on disk by root: the bounds keep a
// user's file far below the size servio reads (256 x 1,024 bytes < 1 MiB).
inline constexpr std::size_t kMaximumLabelLength = 1024;
inline constexpr std::size_t kMaximumDisabledLabelsPerDomain = 256;

// Adds the disabled labels of one overrides file ({"system" or uid text:
// [labels]}) that `owner`'s file may speak for to `disabled`, within the
// bounds; returns the domains whose labels stopped at the count bound.
std::vector<DomainKey> addDisabledLabels(const Dictionary& file, DomainKey owner,
                                         std::map<DomainKey, std::set<std::string>>& disabled);

class Supervisor {
 public:
  using Clock = std::chrono::steady_clock;

  struct Options {
    // Labels disabled for good (servioctl -w, enable, disable) in the system
    // domain; each user's are in "overrides-<uid>.plist" beside it.
    std::string overridesPath = "/var/db/servio/overrides.plist";
    std::chrono::milliseconds grace{5000};
    std::chrono::milliseconds firstRestartDelay{1000};
    std::chrono::milliseconds maximumRestartDelay{60000};
    // A kept-alive job that ran at least this long restarts after the first
    // delay again; one that keeps ending sooner waits twice as long each time.
    std::chrono::milliseconds stableRun{10000};
    // Opens the pidfd of a child just started (pidfd_open when empty); a
    // failure returns -1 with errno set. Tests make it fail.
    std::function<int(pid_t)> openPidfd;
    // Where the Qrel names of the jobs' services are bound.
    qrel::NamespaceRoots namespaces = qrel::NamespaceRoots::machine();
  };

  explicit Supervisor(Options options);
  ~Supervisor();
  Supervisor(const Supervisor&) = delete;
  Supervisor& operator=(const Supervisor&) = delete;

  // Checks and adds the job; it starts (in run()) when it runs at load, is
  // kept alive or offers a Qrel service. A disabled label is not loaded, nor
  // any job once shutdown has begun or past a user domain's bound. The names
  // of its Qrel services are bound here, so every job loaded before run()
  // finds the services of all of them listening.
  Outcome load(DomainKey domain, const std::string& path, const Value& plist);
  std::optional<Array> copyJobs(DomainKey domain) const;
  std::optional<Dictionary> copyJob(DomainKey domain, const std::string& label) const;
  // Removes the job and stops its process; does not wait for it to end. A
  // job whose process cannot be signalled stays loaded and the removal fails.
  Outcome remove(DomainKey domain, const std::string& label);
  Outcome setEnabled(DomainKey domain, const std::string& label, bool enabled);
  Outcome kill(DomainKey domain, const std::string& label, int signal);

  // Runs until SIGTERM, SIGINT or SIGHUP, then stops every job. SIGCHLD and
  // those signals must be blocked in every thread of the process.
  void run();

 private:
  struct Job {
    JobDescription description;
    std::string path;
    uid_t uid = 0;
    gid_t gid = 0;
    std::string userName;
    std::string home;
    std::string shell;
    pid_t pid = 0;
    UniqueFd pidfd;
    std::optional<int> lastExitStatus;
    std::optional<Clock::time_point> nextStart;
    Clock::time_point started;
    int quickExits = 0;
    std::vector<JobEndpoint> endpoints;  // handed to every start
  };
  struct Stopping {
    DomainKey domain = kSystemDomain;
    pid_t pid = 0;
    UniqueFd pidfd;
    std::string label;
    Clock::time_point deadline;
    bool killed = false;
  };

  void wake() const;
  std::optional<Clock::time_point> startDueLocked(Clock::time_point now);
  void spawnLocked(Job& job, Clock::time_point now);
  void reapLocked();
  void exitedLocked(Job& job, int status, Clock::time_point now);
  // Sends SIGTERM and lists the process as stopping; the reason when it
  // cannot be signalled.
  std::optional<std::string> stopLocked(DomainKey domain, Job& job, const std::string& why);
  std::size_t jobsHeldLocked(DomainKey domain) const;
  void loadOverrides();
  void loadOverridesFile(int folderFd, const std::string& name, DomainKey owner);
  std::string overridesFileName(DomainKey domain) const;
  // Writes the domain's own file, making servio's folder when it is missing;
  // the reason when it cannot.
  std::optional<std::string> saveOverridesLocked(DomainKey domain);
  bool disabledLocked(DomainKey domain, const std::string& label) const;
  static Dictionary recordOf(const Job& job);

  const Options options_;
  std::shared_ptr<log::Log> log_;
  UniqueFd wakeFd_;
  mutable std::mutex mutex_;
  std::map<DomainKey, std::map<std::string, Job>> domains_;
  std::vector<Stopping> stopping_;
  bool shuttingDown_ = false;
  std::map<DomainKey, std::set<std::string>> disabled_;
  UniqueFd nullFd_;
  std::vector<std::string> inherited_;  // variables passed on to every job
};

}  // namespace vorne::servio
