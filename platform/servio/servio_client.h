#pragma once
// A client of servio's Qrel service: the job manager of the job API and the
// operations of servioctl. Each call makes its own connection and waits for
// the answer; a servio that cannot be reached is a failure, never "no job".

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/qrel/argument.h"
#include "platform/qrel/configuration.h"
#include "platform/servio/job_manager.h"
#include "platform/servio/servio_interface.h"

namespace vorne::servio {

class ServioClient : public JobManager {
 public:
  // The machine's servio, which must run as root.
  ServioClient();
  // Tests: their own namespace folders, and no root check.
  ServioClient(qrel::Configuration configuration, std::uint64_t options);

  std::optional<Array> copyAllJobs(Domain domain) override;
  std::optional<Dictionary> copyJob(Domain domain, const std::string& label) override;
  RemoveOutcome removeJob(Domain domain, const std::string& label) override;
  std::optional<Dictionary> copyUserJob(uid_t uid, const std::string& label) override;
  RemoveOutcome removeUserJob(uid_t uid, const std::string& label) override;

  // Root only: the user domain of another uid (servioctl acting on a user's
  // agents). Without it the user domain is the caller's own.
  void setUserDomain(uid_t uid) { userDomain_ = uid; }

  Outcome remove(Domain domain, const std::string& label);
  // The description as read by the caller; path is where it came from.
  Outcome load(Domain domain, const std::string& path, const Dictionary& description);
  Outcome setEnabled(Domain domain, const std::string& label, bool enabled);
  Outcome kill(Domain domain, const std::string& label, int signal);

 private:
  // Sends one message and returns its reply, or the connection's error text.
  bool call(const std::string& selector, std::vector<qrel::Argument> arguments, std::vector<qrel::Argument>& reply,
            std::string& error);
  Outcome outcomeCall(const std::string& selector, std::vector<qrel::Argument> arguments);

  std::string domainArgument(Domain domain) const;
  std::optional<Dictionary> copyJobIn(const std::string& domain, const std::string& label);

  qrel::Configuration configuration_;
  std::optional<uid_t> userDomain_;
  std::uint64_t options_;
};

std::shared_ptr<JobManager> machineJobManager();

}  // namespace vorne::servio
