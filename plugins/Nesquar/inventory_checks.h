#pragma once
// Nesquar's detection side: what the run looks at (the launch agents of the
// user it runs as, the registered applications, the running processes that
// are not platform binaries, the user's project folders) and the seven
// checks that pick candidates from it. The checks only choose: none
// reports, logs, kills or deletes, and none returns a trusted entry.
// Nothing is sorted or de-duplicated; each list keeps its input's order.

#include <memory>
#include <vector>

#include "framework/files/path/path_protocols.h"
#include "framework/runtime/hub/api_helpers_protocol.h"
#include "framework/system/process/process.h"
#include "framework/system/servio/servio_protocols.h"

namespace valdrin::nesquar {

using Agent = std::shared_ptr<ValdrinServioDaemonAgentProtocol>;
using Bundle = std::shared_ptr<VDPluginBundleProtocol>;
using Process = std::shared_ptr<VDProcessProtocol>;

struct NesquarInventory {
  std::vector<Agent> launchAgents;
  std::vector<Bundle> applications;
  std::vector<Process> processes;
};

struct AgentBundles {
  Agent agent;
  std::vector<Bundle> bundles;  // never empty
};

struct AgentExecutable {
  Agent agent;
  std::shared_ptr<VDPluginFileProtocol> file;
};

class NesquarChecks {
 public:
  explicit NesquarChecks(VDAPIHelpersProtocol& hub) : hub_(hub) {}

  // Never fails: a list that cannot be had is logged (warning, private) and
  // is empty.
  NesquarInventory loadInventory();

  std::vector<AgentBundles> checkLaunchAgents(const std::vector<Agent>& agents);
  std::vector<AgentExecutable> checkAgentExecutables(const std::vector<Agent>& agents);
  std::vector<Process> checkProcessExecutables(const std::vector<Process>& processes);
  std::vector<Bundle> checkHostProcessArguments(const std::vector<Process>& processes);
  std::vector<Bundle> checkProcessBundles(const std::vector<Process>& processes);
  std::vector<Bundle> checkApplications(const std::vector<Bundle>& applications);
  std::vector<Bundle> checkApplicationIdentifiers(const std::vector<Bundle>& applications);

  // The metadata search for items of the project content type owned by the
  // real user id, over the whole computer; nothing in a root run.
  std::vector<std::shared_ptr<VDPluginPathProtocol>> findProjectCandidates();
  // The candidates that are folders holding the project marker owned by the
  // real user id.
  std::vector<std::shared_ptr<VDPluginDirectoryProtocol>> findProjectDirectories();

 private:
  bool trusted(const std::shared_ptr<VDPluginPathProtocol>& entry);
  bool suspectAndUntrusted(const Bundle& bundle);
  std::vector<Bundle> candidateBundles(const std::vector<std::shared_ptr<VDPluginFileProtocol>>& files);

  VDAPIHelpersProtocol& hub_;
};

}  // namespace valdrin::nesquar
