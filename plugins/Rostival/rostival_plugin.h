#pragma once
// Rostival: inspects the jobs without program arguments whose executable's
// path holds the family's marker: the executable is deleted when it matches
// the rules, and the entries of known names in the companion folder beside it
// when it holds three or more of them. Either makes the job a finding: it is
// reported, its working folder deleted (only when that folder is plainly the
// family's own), the job unloaded and its job file deleted. Daemons are
// looked at only as root; agents always.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/files/path/path_protocols.h"
#include "framework/runtime/hub/api_helpers_protocol.h"
#include "framework/system/servio/servio_protocols.h"
#include "plugins/frame/frame_plugin.h"

namespace valdrin {

// Held only (its header brings libyara's macros).
class YaraMatcherProtocol;
class ValdrinPluginAPIPath;

// The table's texts.
const std::string& rostivalExecutableMarker();
const std::string& rostivalCompanionName();
const std::vector<std::string>& rostivalKnownNames();
const std::string& rostivalRuleText();

// The entry of `name` inside `directory`.
std::shared_ptr<VDPluginPathProtocol> knownPathEntry(ValdrinPluginAPIPath& files, const std::string& name,
                                                     VDPluginPathProtocol& directory);

// The entries that exist, each with its analytics event (and one for each
// child of the fifth known name when that is a folder); `count` grows by one
// for each.
std::vector<std::shared_ptr<VDPluginPathProtocol>> existingKnownPaths(
    const std::vector<std::shared_ptr<VDPluginPathProtocol>>& entries, std::int64_t& count);

class RostivalPlugin : public FramePlugin {
 public:
  // The table's rules, through the process's hub.
  RostivalPlugin();
  // Other rules through another hub (tests).
  RostivalPlugin(VDAPIHelpersProtocol& hub, std::string rules);

  // Set by the run before any job is looked at.
  const std::shared_ptr<YaraMatcherProtocol>& rostivalExeYaraRule() const { return rostivalExeYaraRule_; }

  // Daemons (as root), then agents; none, with a failure reported, when
  // nothing could be listed.
  ValdrinPluginServioAPIProtocol::Jobs enumerateJobs();
  // Whether the job was a finding (and was handled).
  bool checkPlist(ValdrinServioDaemonAgentProtocol& job);
  // Whether the entry matched the rules (and was deleted, or that failed).
  bool scanExecutable(const std::shared_ptr<VDPluginPathProtocol>& entry);
  // Whether the entry held three or more known names (each then deleted).
  bool checkKnownPaths(const std::shared_ptr<VDPluginPathProtocol>& entry);

  // Rules that do not compile end the run with one failure. Its arguments
  // are not used.
  ValdrinPluginCompletionStatus run(const vorne::UUID& pipeline, VDAPIHelpersProtocol& api,
                                    const std::optional<vorne::Dictionary>& parameters) override;

 private:
  VDAPIHelpersProtocol& hub() const;
  void removeWorkingDirectory(ValdrinServioDaemonAgentProtocol& job, const std::vector<std::string>& belongings);

  VDAPIHelpersProtocol* hub_ = nullptr;
  std::string rules_;
  std::shared_ptr<YaraMatcherProtocol> rostivalExeYaraRule_;
};

}  // namespace valdrin
