#pragma once
// The job API: the jobs installed in the standard LaunchDaemons and
// LaunchAgents folders, and the jobs loaded in the service manager's system
// and user domains. Every call builds new job objects; nothing is cached.

#include <memory>
#include <string>

#include "framework/runtime/logger/logger.h"
#include "framework/system/servio/servio_job.h"
#include "framework/system/servio/servio_protocols.h"

namespace valdrin {

class ValdrinPluginServioAPI : public ValdrinPluginServioAPIProtocol {
 public:
  // The machine's service manager (servio) with the given file and process APIs.
  ValdrinPluginServioAPI(std::shared_ptr<ValdrinPluginAPIPath> files,
                         std::shared_ptr<ValdrinPluginProcessAPIProtocol> processes);
  explicit ValdrinPluginServioAPI(VDServioLinks links);

  VDLogger& logger() { return logger_; }
  void setLogger(VDLogger logger) { logger_ = std::move(logger); }

  // Throw Internal when the manager gives no job list; a job without a label
  // is logged and skipped.
  Jobs getLoadedAgents() override;
  Jobs getLoadedDaemons() override;
  // Never throw: an unreadable folder or job is skipped.
  Jobs getLaunchDaemons() override;
  // The standard folders, then the calling process's user's own folder (a
  // user without a home folder is logged, and the rest returned). Agents of
  // the standard folders are addressed in every user's domain that loaded
  // them (the console user's), those of a user's folder in that user's.
  Jobs getLaunchAgents() override;
  // Throws Internal when the user has no home folder.
  Jobs getLaunchAgents(const std::string& forUser) override;

 private:
  template <typename Job>
  Jobs loadedJobs(vorne::servio::Domain domain);
  template <typename Job, typename... AgentDomain>
  void addFolderJobs(const std::string& folder, const std::string& failure, Jobs& jobs, AgentDomain... domain);

  VDLogger logger_{"ValdrinServioAPI"};
  VDServioLinks links_;
};

}  // namespace valdrin
