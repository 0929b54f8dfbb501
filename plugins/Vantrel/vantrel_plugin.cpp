/*
 * Narrows the listed Servio jobs step by step until only those to remove are left. run() hands the
 * process's hub and the built-in rules to scan(), which collects the jobs, keeps those that run at
 * load, compiles the rules once and scans each remaining executable. A match goes to the inherited
 * status collator with its removal actions, and the collator's final status is the result. A
 * failed listing or scan costs only its own jobs, while rules that do not compile end the run.
 */
#include "plugins/Vantrel/vantrel_plugin.h"

#include <exception>
#include <functional>

#include "framework/files/path/path_protocols.h"
#include "framework/files/yara/yara_api.h"
#include "platform/facts/accounts.h"
#include "plugins/Vantrel/string_table.h"
#include "plugins/frame/string_constants.h"

namespace valdrin {
namespace {

using Jobs = ValdrinPluginServioAPIProtocol::Jobs;

// Takes the listing as a callable so that the call itself happens inside the try; a list passed
// ready-made would throw at the caller.
void appendListing(Jobs& jobs, const std::function<Jobs()>& listing) {
  try {
    auto listed = listing();
    jobs.insert(jobs.end(), listed.begin(), listed.end());
  } catch (const std::exception&) {
    // A listing that fails contributes nothing; the others still count.
  }
}

}  // namespace

const std::string& vantrelRuleText() {
  static const std::string text = makeStringConstant(table::stringTableEntry0);
  return text;
}

Jobs collectServioJobs(VDAPIHelpersProtocol& hub) {
  Jobs jobs;
  const auto servio = hub.servio();
  if (hub.isRoot()) {
    appendListing(jobs, [&] { return servio->getLaunchAgents(); });
    appendListing(jobs, [&] { return servio->getLaunchDaemons(); });
  } else {
    // The user name is looked up inside the lambda too, so a failing lookup also just leaves the
    // list empty.
    appendListing(jobs, [&] { return servio->getLaunchAgents(vorne::currentUserName()); });
  }
  return jobs;
}

bool runsAtLoad(const vorne::Value& value) {
  if (const auto* flag = value.asBool()) return *flag;
  // A number converts only when it is exactly 0 or 1.
  if (const auto number = value.asInt64()) return *number == 1;
  // The exact comparison is meant: 1.0 has an exact representation and passes, 0.5 does not.
  if (const auto* real = value.asReal()) return *real == 1.0;
  return false;
}

std::shared_ptr<YaraScanResultProtocol> scanJobExecutable(ValdrinServioDaemonAgentProtocol& job,
                                                          YaraMatcherProtocol& matcher) {
  const auto file = job.executable()->asFile();
  return matcher.scan(*file);
}

ValdrinPluginCompletionStatus VantrelPlugin::run(const vorne::UUID&, VDAPIHelpersProtocol&,
                                                 const std::optional<vorne::Dictionary>&) {
  return scan(VDAPI(), vantrelRuleText());
}

ValdrinPluginCompletionStatus VantrelPlugin::scan(VDAPIHelpersProtocol& hub, const std::string& rule) {
  Jobs candidates;
  for (const auto& job : collectServioJobs(hub)) {
    if (runsAtLoad((*job)["RunAtLoad"])) candidates.push_back(job);
  }
  // Without a candidate the rules are not even compiled.
  if (candidates.empty()) return statusReports_.finalStatus();

  std::shared_ptr<YaraMatcherProtocol> matcher;
  try {
    matcher = hub.yara()->fromRuleString(rule);
  } catch (const std::exception&) {
    // Returned directly, without an entry in the collator.
    return ValdrinPluginCompletionStatus(ValdrinPluginCompletionStatus::Code::Fail, "Failed to load rules.");
  }

  for (const auto& job : candidates) {
    std::shared_ptr<YaraScanResultProtocol> result;
    try {
      result = scanJobExecutable(*job, *matcher);
    } catch (const std::exception&) {
      // An executable that is missing or cannot be scanned skips this job only.
      continue;
    }
    if (!result->hasMatches()) continue;
    // The process is killed before its file goes, and the job unloaded before its plist goes. Each
    // action holds the job by shared pointer, so it stays alive as long as the action does.
    statusReports_.remediate("Service: " + job->label() + " reason: " + result->matchingRuleNames(),
                             {[job] { job->killExecutable(); }, [job] { job->removeExecutable(); },
                              [job] { job->unload(); }, [job] { job->removePlist(); }});
  }
  return statusReports_.finalStatus();
}

}  // namespace valdrin
