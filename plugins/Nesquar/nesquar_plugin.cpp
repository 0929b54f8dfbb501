/*
 * Scans the machine once and turns what it finds into reports and remedies. The rule scanner and
 * the browser table are made first; if either throws, the status is Fail and nothing is looked at.
 * A NesquarRun then loads the inventory and goes through agents, processes, bundles and project
 * folders: the checks pick candidates, a rule match on their files confirms them, and the status
 * collator gets a name with the actions to take. Findings share one HandledTargets, so a target
 * met twice is not removed twice. The final status is read after the run.
 */
#include "plugins/Nesquar/nesquar_plugin.h"

#include <functional>
#include <string>
#include <vector>

#include "framework/files/path/path_api.h"
#include "framework/files/yara/yara_matcher.h"
#include "framework/files/yara/yara_scan_result.h"
#include "framework/runtime/logger/logger.h"
#include "framework/runtime/utilities/sanitize_path.h"
#include "plugins/Nesquar/handled_targets.h"
#include "plugins/Nesquar/inventory_checks.h"
#include "plugins/Nesquar/nesquar_strings.h"
#include "plugins/Nesquar/project_remediation.h"
#include "plugins/Nesquar/scanning_helpers.h"

namespace valdrin::nesquar {
namespace {

using Code = ValdrinPluginCompletionStatus::Code;
using Action = HandledTargets::Action;

// With levels counted as collectFiles counts them, where 1 is the folder's own files, this reaches
// files nine folders below the project folder.
constexpr std::int64_t kProjectDepth = 10;

bool anyHasPrefix(const std::vector<ScanResult>& results, const std::string& prefix) {
  for (const auto& scanned : results) {
    if (scanned.result->hasMatchWithPrefix(prefix)) return true;
  }
  return false;
}

// The scan of one file that must match a rule; none when it throws or
// matches nothing.
std::shared_ptr<YaraScanResultProtocol> matchesOf(const PluginScanner& scanner, const VDPluginFileProtocol& file) {
  try {
    auto result = scanner.matcher->scan(file);
    return result && result->hasMatches() ? result : nullptr;
  } catch (const std::exception&) {
    return nullptr;
  }
}

// One run: the hub, the scanner, the browser table and what was done.
class NesquarRun {
 public:
  NesquarRun(VDAPIHelpersProtocol& hub, VDPluginStatusCollator& reports, const PluginScanner& scanner,
             vorne::Dictionary browserInfo)
      : hub_(hub), reports_(reports), scanner_(scanner), browserInfo_(std::move(browserInfo)), checks_(hub) {}

  void operator()() {
    const auto inventory = checks_.loadInventory();
    agentBundles(inventory.launchAgents);
    agentExecutables(inventory.launchAgents);
    processes(inventory.processes);
    payloadBundles(inventory);
    scriptBundles(inventory.applications);
    projectFiles();
  }

 private:
  Action unload(const Agent& agent) {
    // Keyed by label, so an agent with two marked bundles gets two findings but one unload. The
    // verb in front keeps these keys apart from those for kill and clean.
    return handled_.once("unload " + agent->label(), [agent] { agent->unload(); });
  }

  Action removePlist(const Agent& agent, const std::string& plistPath) {
    return handled_.removal(plistPath, [agent] { agent->removePlist(); });
  }

  void agentBundles(const std::vector<Agent>& agents) {
    for (const auto& [agent, bundles] : checks_.checkLaunchAgents(agents)) {
      for (const auto& bundle : bundles) {
        const auto results = scanner_.scanResources(*bundle);
        if (results.empty()) continue;
        // Matches of other rules alone do not count here. One file under either prefix is enough,
        // and the reason then names the rules of all the results, not just that file's.
        if (!anyHasPrefix(results, strings::bundleRulePrefix()) &&
            !anyHasPrefix(results, strings::bundleRulePrefixAlt())) {
          continue;
        }
        const auto plist = agent->plistPath();
        if (!plist) continue;
        const auto name = "Launch agent: " + plist->getName() + " bundle: " + bundle->getName() +
                          " reason: " + scanReason(results);
        // Listed in this order: stop the program, unload the job, remove its file, delete the
        // bundle. The kill has no key, so it comes again with each finding for the agent; the
        // other three go through handled_.
        reports_.remediate(name, std::vector<Action>{[agent] { agent->killExecutable(); }, unload(agent),
                                                     removePlist(agent, plist->getPath()),
                                                     handled_.deletion(bundle)});
      }
    }
  }

  void agentExecutables(const std::vector<Agent>& agents) {
    for (const auto& [agent, executable] : checks_.checkAgentExecutables(agents)) {
      // Sent before any of the tests below, so it also covers agents that end up with no finding.
      agent->uploadMetadata();
      const auto plist = agent->plistPath();
      if (!plist) continue;
      const auto result = matchesOf(scanner_, *executable);
      if (!result || !result->hasMatch(strings::payloadRuleId())) continue;
      if (!pathValueIsPlanted(*agent, strings::agentPathKeyA()) ||
          !pathValueIsPlanted(*agent, strings::agentPathKeyB())) {
        continue;
      }
      // Reported without actions, so the agent stays and a later scan finds it again; a run with
      // nothing else to show ends as ThreatDetected.
      reports_.report(ValdrinPluginCompletionStatus(
          Code::ThreatDetected, "Launch agent: " + plist->getName() + " executable: " + executable->getName() +
                                    " reason: " + result->matchingRuleNames()));
    }
  }

  // The agent's value under `key` is a path in the user's caches or under
  // the payload folder.
  bool pathValueIsPlanted(ValdrinServioDaemonAgentProtocol& agent, const std::string& key) {
    const auto value = agent[key];
    const auto* path = value.asString();
    if (!path) return false;
    const auto entry = hub_.file()->getEntry(*path);
    return isInUserCaches(*entry) || isInPayloadDirectory(*entry);
  }

  void processes(const std::vector<Process>& processes) {
    for (const auto& process : checks_.checkProcessExecutables(processes)) {
      std::shared_ptr<VDPluginFileProtocol> executable;
      try {
        executable = process->getExecutable();
      } catch (const std::exception&) {
        continue;
      }
      if (!executable) continue;
      const auto result = matchesOf(scanner_, *executable);
      if (!result) continue;
      if (!result->hasMatchWithPrefix(strings::processRulePrefix()) && !result->hasMatch(strings::processRuleId())) {
        continue;
      }
      const auto name = "Process: " + executable->getName() + " reason: " + result->matchingRuleNames();
      // The kill is keyed by process id, so two processes running one program are both killed,
      // while the deletion of their shared file goes through handled_.
      reports_.remediate(
          name, std::vector<Action>{handled_.once("kill " + std::to_string(process->getPid()), [process] { process->kill(); }),
                                    handled_.deletion(executable)});
    }
  }

  void payloadBundles(const NesquarInventory& inventory) {
    auto bundles = checks_.checkHostProcessArguments(inventory.processes);
    for (auto& bundle : checks_.checkProcessBundles(inventory.processes)) bundles.push_back(std::move(bundle));
    for (auto& bundle : checks_.checkApplications(inventory.applications)) bundles.push_back(std::move(bundle));
    for (const auto& bundle : bundles) {
      // The three lists are joined without removing repeats, and the inventory dates from before
      // the first deletion, so a bundle can be gone by now.
      if (!bundle->exists()) continue;
      for (const auto& scanned : scanner_.scanResources(*bundle)) {
        // Gives one finding for each marked file, so a bundle with two of them can be named twice.
        // The alternative prefix that agentBundles accepts does not count here.
        if (!scanned.result->hasMatchWithPrefix(strings::bundleRulePrefix())) continue;
        const auto name = "Payload: " + bundle->getName() + " reason: " + scanned.result->matchingRuleNames();
        reports_.remediate(name, std::vector<Action>{[bundle] { bundle->killProcesses(true); },
                                                     handled_.deletion(bundle)});
      }
    }
  }

  void scriptBundles(const std::vector<Bundle>& applications) {
    for (const auto& bundle : checks_.checkApplicationIdentifiers(applications)) {
      std::shared_ptr<VDPluginFileProtocol> executable;
      try {
        // Fetched before the clean-up, while Info.plist still names the script. After the restore
        // the same call could give the browser's own program, which would then be the one deleted.
        executable = bundle->getExecutable();
      } catch (const std::exception&) {
        continue;
      }
      if (!executable) continue;
      const auto result = matchesOf(scanner_, *executable);
      if (!result || !result->hasMatchWithPrefix(strings::scriptRulePrefix())) continue;
      const auto name = "Script: " + executable->getName() + " reason: " + result->matchingRuleNames();
      // The action holds this, and the NesquarRun is a temporary in scan, so it has to run before
      // operator() returns.
      reports_.remediate(name, handled_.once("clean " + bundle->getPath(), [this, bundle, executable] {
        cleanScriptBundle(*bundle, executable);
      }));
    }
  }

  // Each step only when the one before did not throw.
  void cleanScriptBundle(VDPluginBundleProtocol& bundle, const std::shared_ptr<VDPluginFileProtocol>& executable) {
    // Comes first so that, if the restore throws, the script is still there and Info.plist is not
    // left naming a deleted file.
    restoreBrowserBundle(hub_, bundle, browserInfo_);
    executable->deleteItem();
    bundle.setQuarantineFlag(QuarantineFlag::download);
    bundle.killSystemShells();
    bundle.killProcesses(true);
  }

  void projectFiles() {
    for (const auto& directory : checks_.findProjectDirectories()) {
      const auto results = scanner_.scan(*directory, kProjectDepth);
      std::vector<std::shared_ptr<VDPluginFileProtocol>> deleteFiles;
      std::vector<std::shared_ptr<VDPluginFileProtocol>> repairFiles;
      for (const auto& scanned : results) {
        // A file that matches both rules goes in both lists and can give two findings, each naming
        // its own rule.
        if (scanned.result->hasMatch(strings::payloadRuleId())) deleteFiles.push_back(scanned.file);
        if (scanned.result->hasMatch(strings::projectRuleId())) repairFiles.push_back(scanned.file);
      }
      for (const auto& file : deleteFiles) {
        reports_.remediate(projectName(*file, strings::payloadRuleId()), handled_.deletion(file));
      }
      for (const auto& file : repairFiles) repairProjectFile(directory, file);
    }
  }

  void repairProjectFile(const std::shared_ptr<VDPluginDirectoryProtocol>& directory,
                         const std::shared_ptr<VDPluginFileProtocol>& file) {
    VDLogger logger(strings::projectLogCategory());
    auto text = utf8TextOf(*file);
    if (!text) return;
    // Neutralised text can still hold the injected call, as in NQ_NEUTRALIZED_nqinject07(), so
    // without this test a repaired file could be reported again by the next scan.
    if (isAlreadyRepaired(*text)) return;
    ProjectRemediation repair{std::move(logger), file, std::move(*text)};
    reports_.remediate(projectName(*file, strings::projectRuleId()), [repair = std::move(repair), directory] {
      repair.remediate();
      // The flag goes on the project folder, which is what the user opens.
      directory->setQuarantineFlag(QuarantineFlag::download);
    });
  }

  static std::string projectName(const VDPluginFileProtocol& file, const std::string& rule) {
    // These findings show a whole path where the others show a bare name, hence the sanitising.
    return "Project: " + VDSanitizePath(file.getPath()) + " reason: " + rule;
  }

  VDAPIHelpersProtocol& hub_;
  VDPluginStatusCollator& reports_;
  const PluginScanner& scanner_;
  vorne::Dictionary browserInfo_;
  NesquarChecks checks_;
  HandledTargets handled_;
};

}  // namespace

NesquarPlugin::NesquarPlugin() : FramePlugin(strings::pluginName(), 1) {}

ValdrinPluginCompletionStatus NesquarPlugin::run(const vorne::UUID&, VDAPIHelpersProtocol&,
                                                 const std::optional<vorne::Dictionary>&) {
  return scan(VDAPI());
}

ValdrinPluginCompletionStatus NesquarPlugin::scan(VDAPIHelpersProtocol& hub) {
  // The run holds the scanner by reference, so it has to outlive the run; the optional lets it be
  // built inside the try and stay alive after it.
  std::optional<PluginScanner> scanner;
  vorne::Dictionary browserInfo;
  try {
    scanner.emplace(hub, strings::detectionRules());
    browserInfo = loadBrowserInfo();
  } catch (const std::exception&) {
    return ValdrinPluginCompletionStatus(Code::Fail, "Failed to initialize plugin");
  }
  NesquarRun(hub, statusReports_, *scanner, std::move(browserInfo))();
  return statusReports_.finalStatus();
}

}  // namespace valdrin::nesquar
