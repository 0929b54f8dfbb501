// The app-extension stage: the app extensions the application registry
// lists (every extension point, as the registry answers since OS 11), each
// removed or reported once. The registry lists what any application
// registers, so a record may name any folder as its bundle: only extension
// bundles outside the operating system's folders and the system's own are
// deleted (isRemovableExtensionBundle); any other match is reported.

#include <algorithm>
#include <string>

#include "dsl/executor/remediator.h"
#include "dsl/executor/stage_support.h"
#include "dsl/executor/system_items.h"
#include "framework/files/path/path_protocols.h"
#include "framework/system/ostrevane/ostrevane.h"
#include "platform/facts/os_version.h"

namespace valdrin::dsl {
namespace {

using Extensions = std::vector<std::shared_ptr<VDRegisteredPlugin>>;

// By the bundle's URL: an extension matched by several records is removed
// (or reported) once.
void addOnce(Extensions& list, const std::shared_ptr<VDRegisteredPlugin>& extension) {
  const auto url = extension->url->getURL();
  if (std::none_of(list.begin(), list.end(), [&](const auto& held) { return held->url->getURL() == url; })) {
    list.push_back(extension);
  }
}

// Before OS 11 the registry answers by extension point only. A machine
// without a readable version is taken to be current.
bool listsEveryRecord() {
  try {
    const auto version = vorne::readOSVersion();
    return !version || *version >= vorne::OSVersion{11, 0, 0};
  } catch (const std::exception&) {
    return true;
  }
}

}  // namespace

RemediationList Remediator::remediateLorwynAppExtensions(const std::vector<LorwynAppExtensionRemediation>& records) {
  RemediationList followUps;
  Extensions extensions;
  try {
    const auto ostrevane = hub().ostrevane();
    if (!ostrevane) throw std::runtime_error("no application-registry API");
    const auto found = listsEveryRecord() ? ostrevane->getAppExtensionRecords(false)
                                          : ostrevane->getAppExtensions(kLorwynExtensionPoint);
    for (const auto& extension : found) {
      if (extension.url) extensions.push_back(std::make_shared<VDRegisteredPlugin>(extension));
    }
  } catch (...) {
    statusReports().report(
        stages::failure("Failed to search Lorwyn Extensions with error " + stages::currentErrorText()));
  }

  Extensions toRemove;
  Extensions reported;
  for (const auto& extension : extensions) {
    if (removalTouchesSystem(extension->url->getPath())) continue;  // never the system's own
    const bool removable = isRemovableExtensionBundle(extension->url->getPath());
    for (const auto& record : records) {
      if (!allHold(record.conditions, extension)) continue;
      addOnce(record.reportOnly || !removable ? reported : toRemove, extension);
      stages::append(followUps, record.followUpRemediations);
    }
  }

  for (const auto& extension : toRemove) {
    const auto url = extension->url;
    statusReports().remediate("Lorwyn App Extension: " + url->description(), [url] { url->deleteItem(); });
  }
  for (const auto& extension : reported) {
    const auto path = extension->url->getPath();
    if (std::any_of(toRemove.begin(), toRemove.end(),
                    [&](const auto& removed) { return removed->url->getPath() == path; })) {
      continue;
    }
    try {
      const auto bundle = extension->url->asBundle();
      if (!bundle) throw std::runtime_error("not a bundle");
      bundle->uploadMetadata();
      statusReports().report(stages::detection("App Extension: " + describe(*extension)));
    } catch (...) {
      statusReports().report(
          stages::failure("Failed to report on " + describe(*extension) + ": " + stages::currentErrorText()));
    }
  }
  return followUps;
}

}  // namespace valdrin::dsl
