#include "plugins/frame/job_text.h"

#include "framework/system/servio/servio_job.h"

namespace valdrin {

std::string jobDefaultDescription(const ValdrinServioDaemonAgentProtocol& job) {
  // The job API lists the agents of the system folders for every user's
  // domain; those stand where daemons do, in a system folder.
  const auto* agent = dynamic_cast<const ValdrinServioAgent*>(&job);
  if (agent != nullptr && agent->domain().kind != VDServioAgentDomain::Kind::EveryUser) return kAgentJobText;
  return kDaemonAgentJobText;
}

}  // namespace valdrin
