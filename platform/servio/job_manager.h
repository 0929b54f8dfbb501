#pragma once
// The service manager's job interface as its clients see it: the loaded-job
// dictionaries of a domain, one job's dictionary, and removing a job. The
// machine's manager is servio, reached over Qrel (servio_client.h); tests
// pass their own.

#include <sys/types.h>

#include <optional>
#include <string>

#include "platform/values/value.h"

namespace vorne::servio {

// The system domain holds daemons; the user domain is the calling process's
// own user's (agents).
enum class Domain { System, User };

// Why a removal failed matters to the caller: only NotLoaded says the job is
// surely not running, so only then may its files go.
struct RemoveOutcome {
  enum class Kind { Removed, NotLoaded, Denied, Failed };
  Kind kind = Kind::Removed;
  std::string text;  // the manager's message when it did not remove the job

  bool removed() const { return kind == Kind::Removed; }
};

class JobManager {
 public:
  virtual ~JobManager() = default;
  // Every loaded job's dictionary; none when the manager gave no answer.
  virtual std::optional<Array> copyAllJobs(Domain domain) = 0;
  // None when no job of that label is loaded (or no answer came).
  virtual std::optional<Dictionary> copyJob(Domain domain, const std::string& label) = 0;
  // Stops and removes the job; does not wait for it to end.
  virtual RemoveOutcome removeJob(Domain domain, const std::string& label) = 0;

  // The same in the domain of the user `uid`: root's way to reach the agents
  // the manager runs for another user (servio refuses anyone else but that
  // user).
  virtual std::optional<Dictionary> copyUserJob(uid_t uid, const std::string& label) = 0;
  virtual RemoveOutcome removeUserJob(uid_t uid, const std::string& label) = 0;
};

}  // namespace vorne::servio
