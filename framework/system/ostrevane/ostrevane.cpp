/*
 * Lists registered applications and installed app extensions through the vorne::apps calls and
 * turns them into path objects. getAppExtensions takes one of two routes by the running version:
 * appExtensionRecords filters the registry's records, scanRegisteredApplications walks the
 * applications' PlugIns folders. Both read with readInfoPlist, parse with parseInfoPlist and
 * compare the name from extensionPointIdentifier, so an extension with a missing or broken
 * Info.plist drops out alone. A failed registry call in getApplications throws, and the scan route
 * lets that through.
 */
#include "framework/system/ostrevane/ostrevane.h"

#include "framework/files/path/path_api.h"
#include "framework/files/path/plugin_path.h"
#include "framework/files/version/vorne_version.h"
#include "framework/system/servio/servio_error.h"
#include "platform/appregistry/app_registry.h"
#include "platform/values/plist_io.h"

namespace valdrin {
namespace {

// The text after the last "." of a name; none for a name that starts with
// its only ".".
std::string pathExtension(const std::string& name) {
  // "Share.appex" gives "appex" and ".appex" gives an empty text. Case is kept, so "Upper.APPEX"
  // gives "APPEX" and fails the scan's comparison.
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

}  // namespace

std::string describe(const VDRegisteredPlugin& plugin) {
  return "VDRegisteredPlugin(bundleIdentifier: " + plugin.bundleIdentifier +
         ", url: " + (plugin.url ? plugin.url->description() : std::string("nil")) + ")";
}

VDOstrevane::VDOstrevane() : VDOstrevane(std::make_shared<ValdrinPluginAPIPath>()) {}

VDOstrevane::VDOstrevane(std::shared_ptr<ValdrinPluginAPIPath> fileAPI) : fileAPI_(std::move(fileAPI)) {}

std::vector<VDRegisteredPlugin> VDOstrevane::getAppExtensionRecords(bool options) {
  std::vector<VDRegisteredPlugin> records;
  for (const auto& object : vorne::apps::enumerateAppExtensionRecords(options ? 1 : 0)) {
    // A null object costs one log line and the loop goes on, so the records after it are still
    // returned.
    if (!object) {
      logger_.critical("Failed to enumerate the system's app extension records: an object is not a record", true);
      continue;
    }
    records.push_back(VDRegisteredPlugin{object->bundleIdentifier, std::make_shared<VDPluginPath>(object->url)});
  }
  return records;
}

std::vector<std::shared_ptr<VDPluginBundleProtocol>> VDOstrevane::getApplications() {
  std::vector<std::optional<vorne::FileURL>> urls;
  const int status = vorne::apps::copyApplicationURLs(urls);
  if (status != 0) {
    const std::string text = vorne::apps::statusMessage(status);
    logger_.error("Failed to enumerate applications due to: " + std::to_string(status) + " - " + text, true);
    throw VDServioError(VDServioError::Internal, "Failed to enumerate applications: " + text);
  }
  std::vector<std::shared_ptr<VDPluginBundleProtocol>> applications;
  for (const auto& url : urls) {
    // An entry without a URL is dropped without a log line; only a URL that fails to become a
    // bundle is logged.
    if (!url) continue;
    // The try stands inside the loop so that one path that is no bundle does not end the whole
    // list.
    try {
      applications.push_back(fileAPI_->getEntry(*url)->asBundle());
    } catch (const std::exception&) {
      logger_.error("Got path from Ostrevane that was not a bundle: " + url->text(), true);
    }
  }
  return applications;
}

std::optional<std::string> VDOstrevane::extensionPointIdentifier(const vorne::Dictionary& info) const {
  const auto extension = info.find("NSExtension");
  if (extension == info.end()) return std::nullopt;
  const vorne::Value* point = extension->second.find("NSExtensionPointIdentifier");
  // A value that is not a text counts the same as a missing one.
  if (!point || !point->asString()) return std::nullopt;
  return *point->asString();
}

std::vector<VDRegisteredPlugin> VDOstrevane::getAppExtensions(const std::string& forExtensionPoint) {
  if (files::runningVorneIsAtLeast(11, 0)) return appExtensionRecords(forExtensionPoint);
  return scanRegisteredApplications(forExtensionPoint);
}

std::optional<vorne::Data> VDOstrevane::readInfoPlist(const vorne::FileURL& bundle) {
  // The first candidate that exists decides: if Contents/Info.plist is there but cannot be read,
  // the error is thrown and the flat file is not tried.
  for (const auto& candidate : {bundle.appendingPathComponent("Contents", true).appendingPathComponent("Info.plist"),
                                bundle.appendingPathComponent("Info.plist")}) {
    const auto entry = fileAPI_->getEntry(candidate);
    if (entry->exists()) return entry->asFile()->getContent();
  }
  return std::nullopt;
}

std::optional<vorne::Value> VDOstrevane::parseInfoPlist(const vorne::Data& data, const VDPluginPathProtocol& extension) {
  try {
    return vorne::readPropertyList(std::span<const std::uint8_t>(data));
  } catch (const std::exception& error) {
    logger_.error("Skipping app extension " + extension.description() + ": its Info.plist is not a property list: " +
                      error.what(),
                  true);
    return std::nullopt;
  }
}

std::vector<VDRegisteredPlugin> VDOstrevane::appExtensionRecords(const std::string& extensionPoint) {
  std::vector<VDRegisteredPlugin> chosen;
  for (auto& record : getAppExtensionRecords(false)) {
    std::optional<vorne::Data> data;
    try {
      data = readInfoPlist(record.url->getURL());
    } catch (const std::exception&) {
      // An Info.plist that cannot be read drops this record without a log line, unlike one that is
      // read but does not parse.
      continue;
    }
    if (!data) continue;
    const auto info = parseInfoPlist(*data, *record.url);
    if (!info || !info->asDictionary()) continue;
    // An empty optional is unequal to every string, so an extension that names no point is not
    // chosen even when the requested point is empty. The move comes last because it leaves the
    // record without its contents.
    if (extensionPointIdentifier(*info->asDictionary()) == extensionPoint) chosen.push_back(std::move(record));
  }
  return chosen;
}

std::vector<VDRegisteredPlugin> VDOstrevane::scanRegisteredApplications(const std::string& extensionPoint) {
  std::vector<VDRegisteredPlugin> found;
  for (const auto& application : getApplications()) {
    logger_.info(application->description(), false);
    const auto plugIns = fileAPI_->getEntry(
        application->getURL().appendingPathComponent("Contents", true).appendingPathComponent("PlugIns", true));
    // A PlugIns that is missing or is a plain file ends the work on this application only, and
    // asDirectory is reached just for a directory.
    if (!plugIns->exists() || plugIns->getType() != VDPluginPathType::directory) continue;
    // The listing stands outside the inner try, so an error from getChildren leaves the whole scan
    // and the extensions found so far are lost to the caller.
    for (const auto& child : plugIns->asDirectory()->getChildren()) {
      if (pathExtension(child->getURL().lastPathComponent()) != "appex") continue;
      std::optional<vorne::Data> data;
      try {
        data = readInfoPlist(child->getURL());
      } catch (const std::exception&) {
        continue;
      }
      if (!data) continue;
      const auto info = parseInfoPlist(*data, *child);
      // The pointer is null both when parsing failed and when the root of the property list is no
      // dictionary, so one check covers both.
      const auto* dictionary = info ? info->asDictionary() : nullptr;
      if (!dictionary) continue;
      const auto point = extensionPointIdentifier(*dictionary);
      // On this route the identifier comes from the extension's own Info.plist; the records route
      // takes it from the registry record. Without it the extension is skipped.
      const vorne::Value* identifier = info->find("CFBundleIdentifier");
      if (!point || !identifier || !identifier->asString()) continue;
      const std::string& bundleIdentifier = *identifier->asString();
      logger_.info("Extension " + bundleIdentifier + " for extension point " + *point +
                       " found: " + application->description(),
                   false);
      // Extensions of other points are logged above but not kept.
      if (*point == extensionPoint) {
        found.push_back(VDRegisteredPlugin{bundleIdentifier, child});
        logger_.info("Registered Plugin: " + describe(found.back()), false);
      }
    }
  }
  return found;
}

}  // namespace valdrin
