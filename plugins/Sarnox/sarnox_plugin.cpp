#include "plugins/Sarnox/sarnox_plugin.h"

#include <exception>
#include <memory>

#include "framework/files/path/path_protocols.h"
#include "framework/files/path/pinned_item.h"
#include "framework/runtime/utilities/regex.h"
#include "framework/system/servio/servio_protocols.h"
#include "plugins/Sarnox/string_table.h"
#include "plugins/frame/local_users.h"
#include "plugins/frame/string_constants.h"
// YARA's header defines macros that clash with the JSON library's names: last.
#include "framework/files/yara/yara_api.h"
#include "framework/files/yara/yara_matcher.h"

namespace valdrin {
namespace {

using Job = std::shared_ptr<ValdrinServioDaemonAgentProtocol>;

// A job whose executable matched, with the item that was scanned pinned
// until its removal is over.
struct Match {
  std::shared_ptr<VDPluginPathProtocol> executable;
  VDPinnedItem scanned;
  std::string ruleNames;
};

// The YARA test. The executable is pinned when its file number is read,
// before the scan, so the number cannot pass to another item before the
// removal, which deletes it only while device and inode are still those.
std::optional<Match> matchExecutable(ValdrinServioDaemonAgentProtocol& job, YaraMatcherProtocol& matcher) {
  try {
    auto executable = job.executable();
    const auto file = executable->asFile();
    auto pinned = pinItem(executable->getPath());
    if (!pinned) return std::nullopt;
    const auto result = matcher.scan(*file);
    if (!result->hasMatches()) return std::nullopt;
    return Match{std::move(executable), std::move(*pinned), result->matchingRuleNames()};
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// The value test, then the label test: analytics only.
void reportLookAlike(ValdrinServioDaemonAgentProtocol& job, const SarnoxDetection& detection) {
  const auto value = job[detection.agentValueKey];
  if (const auto* text = value.asString(); text && regexMatch(*text, detection.agentPattern, 0)) {
    job.uploadMetadata();
    return;
  }
  if (regexMatch(job.label(), detection.agentPattern, 0)) job.uploadMetadata();
}

}  // namespace

const SarnoxDetection& sarnoxDetection() {
  static const SarnoxDetection detection{makeStringConstant(table::stringTableEntry0),
                                         makeStringConstant(table::stringTableEntry1),
                                         makeStringConstant(table::stringTableEntry2)};
  return detection;
}

ValdrinPluginCompletionStatus SarnoxPlugin::run(const vorne::UUID&, VDAPIHelpersProtocol&,
                                                const std::optional<vorne::Dictionary>&) {
  auto& hub = VDAPI();
  if (!hub.isRoot()) return statusReports_.finalStatus();
  return scan(hub, sarnoxDetection(), localUserNames());
}

ValdrinPluginCompletionStatus SarnoxPlugin::scan(VDAPIHelpersProtocol& hub, const SarnoxDetection& detection,
                                                 const std::vector<std::string>& users) {
  if (!hub.isRoot()) return statusReports_.finalStatus();
  std::shared_ptr<YaraMatcherProtocol> matcher;
  try {
    matcher = hub.yara()->fromRuleString(detection.ruleText);
  } catch (const std::exception&) {
    return ValdrinPluginCompletionStatus(ValdrinPluginCompletionStatus::Code::Fail, "Failed to initialize plugin");
  }

  std::vector<Job> jobs;
  for (const auto& user : users) {
    try {
      const auto agents = hub.servio()->getLaunchAgents(user);
      jobs.insert(jobs.end(), agents.begin(), agents.end());
    } catch (const std::exception&) {
      // That user contributes no jobs.
    }
  }

  for (const auto& job : jobs) {
    auto match = matchExecutable(*job, *matcher);
    if (!match) {
      reportLookAlike(*job, detection);
      continue;
    }
    const auto found = std::make_shared<Match>(std::move(*match));
    statusReports_.remediate("Service label: " + job->label() + " reason: " + found->ruleNames,
                             {[found] { found->executable->killProcesses(true); }, [job] { job->unload(); },
                              [job, found] { job->removeExecutableIfStill(found->scanned.identity); },
                              [job] { job->removePlist(); }});
  }
  return statusReports_.finalStatus();
}

}  // namespace valdrin
