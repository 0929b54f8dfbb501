/*
 * Removes two variants of one installation, both named by a single property list that is read once
 * at the start of the run. Each variant follows the same path: its file names are built from its
 * name, an installation with nothing but the list left is skipped, an incomplete one is reported
 * as Fail, and a complete one is deleted. Variant A goes first because the other variant's removal
 * deletes the naming list, which variant A's checks need to find.
 */
#include "framework/files/path/path_api.h"
#include "framework/files/path/path_protocols.h"
#include "framework/system/servio/servio_protocols.h"
#include "plugins/Pennox/pennox_plugins.h"
#include "plugins/Pennox/pennox_removal.h"

namespace valdrin {
namespace {

using Code = ValdrinPluginCompletionStatus::Code;

// Variant A. False when the run must stop here: a path of the installation
// is missing or of the wrong kind (reported as Fail). An installation of
// which only the naming list is left has been removed (variant A never
// deletes that list) and counts as not installed.
bool removeVariantA(FramePlugin& plugin, VDAPIHelpersProtocol& api, PennoxRemoval& removal,
                    const PennoxLayout& layout, const std::string& name) {
  const auto a1 = layout.installationPlist(name);
  const auto a2 = layout.familyFolder(name);
  const auto& a3 = layout.searchLocation;
  const auto a4 = layout.daemonExecutable(name, layout.daemonExecutableSuffixA);
  // The naming list a3 is left out of this test because it outlives a removal. If even one of the
  // other three paths remains, the checks below run, and an absent one leads to Fail.
  if (PennoxRemoval::allGone({a1, a2, a4})) {
    plugin.logger().info("Only the naming list of variant A is left: not installed.", false);
    return true;
  }
  // All four paths are tested while the array is built, before anything is deleted; the loop then
  // reports just the first that failed.
  const std::pair<bool, std::string> checks[] = {
      {removal.isRegularFile(a1), a1 + " file missing."},
      {removal.isDirectory(a2), a2 + " file missing."},
      {removal.isRegularFile(a3), a3 + " files are missing."},
      {removal.isRegularFile(a4), a4 + " files are missing."},
  };
  for (const auto& [present, missing] : checks) {
    if (present) continue;
    reportStatus(plugin, Code::Fail, missing);
    return false;
  }
  reportStatus(plugin, Code::ThreatDetected, "Found Pennox A not A UPD infection.");
  removeInOneScope(plugin, [&] {
    // The daemon list is fetched before the first deletion, and a4 is deleted after the daemons
    // running it have been purged.
    const auto daemons = api.servio()->getLaunchDaemons();
    removal.remove(a1);
    removal.remove(a2);
    removal.purgeDaemonsRunning(daemons, a4);
    removal.remove(a4);
    reportStatus(plugin, Code::ThreatRemediated, "Remediate the infection.");
  });
  return true;
}

// Returns nothing, unlike variant A, because no step of the run depends on its outcome.
void removeVariantAUpd(FramePlugin& plugin, VDAPIHelpersProtocol& api, PennoxRemoval& removal,
                       const PennoxLayout& layout, const std::string& name) {
  const auto u1 = layout.installationPlist(name);
  const auto u2 = layout.daemonExecutable(name, ".plist");
  const auto u3 = layout.familyFolder(name);
  const auto& u4 = layout.searchLocation;
  if (PennoxRemoval::allGone({u1, u2, u3})) {
    plugin.logger().info("Only the naming list of variant A UPD is left: not installed.", false);
    return;
  }
  if (!removal.isRegularFile(u1) || !removal.isRegularFile(u2) || !removal.isDirectory(u3) ||
      !removal.isRegularFile(u4)) {
    reportStatus(plugin, Code::Fail, "Some files are missing.");
    return;
  }
  reportStatus(plugin, Code::ThreatDetected, "Found infection");
  removeInOneScope(plugin, [&] {
    const auto daemons = api.servio()->getLaunchDaemons();
    plugin.logger().notice("Found the infection.", false);
    // The scripts are optional: their absence is no failure, and they are deleted as a pair, so
    // one found alone stays.
    if (removal.isRegularFile(layout.runScript1) && removal.isRegularFile(layout.runScript2)) {
      removal.remove(layout.runScript1);
      removal.remove(layout.runScript2);
    }
    removal.remove(u1);
    removal.remove(u3);
    removal.remove(u4);
    removal.purgeDaemonsRunning(daemons, u2);
    removal.remove(u2);
    plugin.logger().notice("Remediate the infection", false);
    reportStatus(plugin, Code::ThreatRemediated, "Remediate the infection.");
  });
}

}  // namespace

ValdrinPluginCompletionStatus PennoxABPlugin::run(const vorne::UUID&, VDAPIHelpersProtocol& api,
                                                  const std::optional<vorne::Dictionary>&) {
  const auto naming = namingList(*this, api, layout_.searchLocation, "Failed to get plist value.");
  if (!naming) return statusReports_.finalStatus();
  PennoxRemoval removal(*api.file());
  // The user_id text gates variant A alone; name_upd is looked up with or without it.
  if (textValue(*naming, "user_id")) {
    if (const auto name = installationName(*this, *naming, "name")) {
      if (!removeVariantA(*this, api, removal, layout_, *name)) return statusReports_.finalStatus();
    }
  }
  if (const auto name = installationName(*this, *naming, "name_upd")) {
    removeVariantAUpd(*this, api, removal, layout_, *name);
  }
  return statusReports_.finalStatus();
}

}  // namespace valdrin
