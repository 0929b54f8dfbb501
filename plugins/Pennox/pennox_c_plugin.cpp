/*
 * Removes the installation named by variant C's own property list: it reads the name, builds the
 * paths, checks them, then purges the daemons and deletes the files. Nothing is deleted until all
 * four paths have passed, and every early exit returns the status of what has been reported so
 * far.
 */
#include "framework/files/path/path_api.h"
#include "framework/files/path/path_protocols.h"
#include "framework/system/servio/servio_protocols.h"
#include "plugins/Pennox/pennox_plugins.h"
#include "plugins/Pennox/pennox_removal.h"

namespace valdrin {
namespace {

using Code = ValdrinPluginCompletionStatus::Code;

}  // namespace

ValdrinPluginCompletionStatus PennoxCPlugin::run(const vorne::UUID&, VDAPIHelpersProtocol& api,
                                                 const std::optional<vorne::Dictionary>&) {
  const auto naming = namingList(*this, api, layout_.searchLocationC, "Search location error.");
  if (!naming) return statusReports_.finalStatus();
  const auto name = installationName(*this, *naming, "name");
  if (!name) return statusReports_.finalStatus();

  const auto c1 = layout_.installationPlist(*name);
  const auto c2 = layout_.daemonExecutable(*name, layout_.daemonExecutableSuffixC);
  const auto c3 = layout_.familyFolder(*name);
  const auto& c4 = layout_.searchLocationC;
  PennoxRemoval removal(*api.file());
  // The naming list c4 is not tested here, as the name has just been read from it. With c1 to c3
  // all gone this adds no report; with just c2 gone, the next check reports Fail.
  if (PennoxRemoval::allGone({c1, c2, c3})) {
    logger().info("Only the naming list of variant C is left: not installed.", false);
    return statusReports_.finalStatus();
  }
  if (!removal.isDirectory(c3) || !removal.isRegularFile(c1) || !removal.isRegularFile(c2) ||
      !removal.isRegularFile(c4)) {
    reportStatus(*this, Code::Fail, "Some files are missing.");
    return statusReports_.finalStatus();
  }
  reportStatus(*this, Code::ThreatDetected, "Found infection.");
  removeInOneScope(*this, [&] {
    // Daemons running c2 are purged while that file still exists. Unlike variant A, the naming
    // list is deleted too.
    removal.purgeDaemonsRunning(api.servio()->getLaunchDaemons(), c2);
    removal.remove(c3);
    removal.remove(c1);
    removal.remove(c4);
    removal.remove(c2);
    logger().notice("Remediate the infection", false);
    reportStatus(*this, Code::ThreatRemediated, "Remediate the infection.");
  });
  return statusReports_.finalStatus();
}

}  // namespace valdrin
