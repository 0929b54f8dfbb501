#pragma once
// Vantrel: looks at the Servio jobs that start when they are loaded, scans
// each one's executable with its YARA rules and removes every job whose
// executable matches: its process killed, its executable deleted, the job
// unloaded and its plist deleted. As root it looks at the launch agents and
// daemons of the system and of root; as a user, at that user's own agents.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/runtime/hub/api_helpers_protocol.h"
#include "framework/system/servio/servio_protocols.h"
#include "plugins/frame/frame_plugin.h"

namespace valdrin {

class YaraMatcherProtocol;
class YaraScanResultProtocol;

// The YARA rule text of the table, made once on first use.
const std::string& vantrelRuleText();

// The jobs to inspect: as root the launch agents, then the launch daemons (a
// listing that fails adds none, and the other is still made); as a user that
// user's own agents (none when they cannot be listed). Never throws.
std::vector<std::shared_ptr<ValdrinServioDaemonAgentProtocol>> collectServioJobs(VDAPIHelpersProtocol& hub);

// Whether a job's "RunAtLoad" value converts to a true Boolean: a Boolean
// true or a number that is exactly 1. A string never converts.
bool runsAtLoad(const vorne::Value& value);

// The job's executable, as a file, scanned with `matcher`; throws what the
// first failing step throws.
std::shared_ptr<YaraScanResultProtocol> scanJobExecutable(ValdrinServioDaemonAgentProtocol& job,
                                                          YaraMatcherProtocol& matcher);

class VantrelPlugin : public FramePlugin {
 public:
  VantrelPlugin() : FramePlugin("Vantrel", 1) {}

  // scan() through the process's hub with the rules of the table; the
  // arguments are not used.
  ValdrinPluginCompletionStatus run(const vorne::UUID& pipeline, VDAPIHelpersProtocol& api,
                                    const std::optional<vorne::Dictionary>& parameters) override;

  // The work: the candidates of collectServioJobs(); the rules compiled only
  // when there is one (code 1 "Failed to load rules." when they do not
  // compile); each candidate whose executable matches removed with four
  // actions. The collator's final status.
  ValdrinPluginCompletionStatus scan(VDAPIHelpersProtocol& hub, const std::string& ruleText);
};

}  // namespace valdrin
