/*
 * Finds archives of one fixed name, scans them with YARA rules and deletes those that match,
 * together with the application bundle that holds them. The constructors compile the rules once,
 * and run() depends on that result. It first checks the registered applications and then the
 * archives a metadata search finds for the current uid. Both paths end in scanFile(), which
 * reports and deletes the archive; its return value tells checkBundle() whether the bundle must go
 * too. All outcomes collect in statusReports_.
 */
#include "plugins/Ulmbrast/ulmbrast_plugin.h"

#include <unistd.h>

#include <exception>
#include <vector>

#include "framework/files/path/path_api.h"
#include "framework/files/yara/yara_api.h"
#include "framework/system/ostrevane/ostrevane_protocols.h"
#include "platform/metadatasearch/metadata_query.h"
#include "plugins/Ulmbrast/string_table.h"
#include "plugins/frame/string_constants.h"

namespace valdrin {
namespace {

using Code = ValdrinPluginCompletionStatus::Code;

std::string ruleList(const std::vector<std::shared_ptr<YaraRuleProtocol>>& rules) {
  std::string list = "[";
  for (std::size_t i = 0; i < rules.size(); ++i) list += (i == 0 ? "" : ", ") + rules[i]->description();
  return list + "]";
}

}  // namespace

const std::string& ulmbrastRuleText() {
  static const std::string rules = makeStringConstant(table::stringTableEntry0);
  return rules;
}

const std::string& ulmbrastArchiveName() {
  static const std::string name = makeStringConstant(table::stringTableEntry1);
  return name;
}

// Both conditions must hold, so a scan as uid 501 gets only files that uid 501 owns, and root only
// its own. The name goes in as an argument, while the uid is written into the format as digits,
// giving "%K == 501".
vorne::Predicate ulmbrastArchivePredicate(uid_t uid) {
  using vorne::Value;
  const Value name[] = {Value(vorne::metadata::kItemFSName), Value(ulmbrastArchiveName())};
  const Value owner[] = {Value(vorne::metadata::kItemFSOwnerUserID)};
  return vorne::Predicate::andPredicate({vorne::Predicate::compile("%K == %@", name),
                                         vorne::Predicate::compile("%K == " + std::to_string(uid), owner)});
}

UlmbrastPlugin::UlmbrastPlugin() : FramePlugin("ULMBRAST", 1) { compile(ulmbrastRuleText()); }

// Only the hub's address is kept, so the hub must outlive the plugin. It is set before compile()
// runs, because compile() already asks hub() for the YARA service.
UlmbrastPlugin::UlmbrastPlugin(VDAPIHelpersProtocol& hub, const std::string& rules)
    : FramePlugin("ULMBRAST", 1), hub_(&hub) {
  compile(rules);
}

VDAPIHelpersProtocol& UlmbrastPlugin::hub() const { return hub_ != nullptr ? *hub_ : VDAPI(); }

// Leaves a null rule set on failure instead of throwing, so construction succeeds and run() can
// return the failure as a status.
void UlmbrastPlugin::compile(const std::string& rules) {
  try {
    ulmbrastHitYara_ = hub().yara()->fromRuleString(rules);
  } catch (const std::exception&) {
    // The run answers for it; the compiler's text may quote the rules,
    // which stay out of every log.
    ulmbrastHitYara_ = nullptr;
  }
}

// Returns true when a rule matched, whether or not the deletion worked. False covers a missing
// file, a failed scan and no match.
bool UlmbrastPlugin::scanFile(const std::shared_ptr<VDPluginFileProtocol>& file) {
  if (!ulmbrastHitYara_ || !file->exists()) return false;
  std::shared_ptr<YaraScanResultProtocol> result;
  try {
    result = ulmbrastHitYara_->scan(*file);
  } catch (const std::exception&) {
    // A failed scan is logged but adds no status, and the caller goes on with the next item.
    logger().warning("Failed to scan file: " + file->description(), true);
    return false;
  }
  const auto rules = result->getMatchingRules();
  for (const auto& rule : rules) {
    // One detection per rule but one deletion per file: an archive that matches two rules gives
    // two reports, then a single remediation naming both as "[first, second]".
    statusReports_.report({Code::ThreatDetected, "Found ULMBRAST infection: " + rule->description()}, file->getURL());
  }
  if (!result->hasMatches()) return false;
  // A link is deleted as the link; what it points to is not this archive.
  statusReports_.remediate("ULMBRAST infection found matching: " + ruleList(rules), [file] { file->deleteItem(); });
  return true;
}

// Looks at one place only, Contents/Resources/<archive name>. The archive is scanned and deleted
// before the bundle, since the scan has to read it first.
void UlmbrastPlugin::checkBundle(const std::shared_ptr<VDPluginBundleProtocol>& bundle) {
  const auto url = bundle->getURL()
                       .appendingPathComponent("Contents", true)
                       .appendingPathComponent("Resources", true)
                       .appendingPathComponent(ulmbrastArchiveName());
  const auto entry = hub().file()->getEntry(url);
  if (!entry->exists()) return;
  std::shared_ptr<VDPluginFileProtocol> archive;
  try {
    // An entry of that name that cannot be taken as a file leaves the bundle alone.
    archive = entry->asFile();
  } catch (const std::exception&) {
    return;
  }
  // The archive's own deletion may have failed: the bundle goes all the same.
  if (scanFile(archive)) statusReports_.remediate("ULMBRAST bundle found", [bundle] { bundle->deleteItem(); });
}

// The passed hub is not used; hub() picks the one given at construction or else the process's own.
ValdrinPluginCompletionStatus UlmbrastPlugin::run(const vorne::UUID&, VDAPIHelpersProtocol&,
                                                  const std::optional<vorne::Dictionary>&) {
  // Without rules nothing can be judged: say so rather than pass for clean.
  if (!ulmbrastHitYara_) return {Code::Fail, "Failed to initialize plugin"};

  std::vector<std::shared_ptr<VDPluginBundleProtocol>> applications;
  try {
    applications = hub().ostrevane()->getApplications();
  } catch (const std::exception& error) {
    statusReports_.report({Code::Fail, std::string("Failed to get applications: ") + error.what()});
    // A failed application listing ends the run here, before the metadata search.
    return statusReports_.finalStatus();
  }
  for (const auto& application : applications) checkBundle(application);

  const vorne::Array computer{vorne::Value(vorne::metadata::kQueryScopeComputer)};
  // Runs after the bundles. If the search still names an archive that went with its bundle, the
  // exists() test in scanFile() drops it. Matches found here are deleted alone, without their
  // folder.
  for (const auto& found : hub().file()->search(ulmbrastArchivePredicate(::getuid()), computer)) {
    std::shared_ptr<VDPluginFileProtocol> archive;
    try {
      archive = found->asFile();
    } catch (const std::exception&) {
      // One result that is not usable as a file must not end the search loop.
      continue;
    }
    scanFile(archive);
  }
  return statusReports_.finalStatus();
}

}  // namespace valdrin
