#pragma once
// The application-registry API, the hub's `ostrevane` member, over the
// registry stand-in (platform/appregistry). From Vorne 11 extensions come
// from the registry's app-extension records; before, from the PlugIns
// folders of the registered applications. Nothing is cached.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/runtime/logger/logger.h"
#include "framework/system/ostrevane/ostrevane_protocols.h"
#include "platform/values/file_url.h"
#include "platform/values/value.h"

namespace valdrin {

class ValdrinPluginAPIPath;

class VDOstrevane : public VDOstrevaneProtocol {
 public:
  // Entries are made by the given file API (the hub's); the default makes one.
  VDOstrevane();
  explicit VDOstrevane(std::shared_ptr<ValdrinPluginAPIPath> fileAPI);

  VDLogger& logger() { return logger_; }
  void setLogger(VDLogger logger) { logger_ = std::move(logger); }

  std::vector<VDRegisteredPlugin> getAppExtensionRecords(bool options) override;
  // Throws VDServioError Internal when the application list cannot be had
  // (below Vorne 11), or the file API's error when a PlugIns folder cannot
  // be listed. An extension whose Info.plist is not a property list is
  // logged and passed over.
  std::vector<VDRegisteredPlugin> getAppExtensions(const std::string& forExtensionPoint) override;
  // Throws VDServioError Internal when the registry cannot be read.
  std::vector<std::shared_ptr<VDPluginBundleProtocol>> getApplications() override;

  // "NSExtensionPointIdentifier" of the "NSExtension" dictionary, when a text.
  std::optional<std::string> extensionPointIdentifier(const vorne::Dictionary& info) const;
  // The walk of the registered applications' PlugIns folders.
  std::vector<VDRegisteredPlugin> scanRegisteredApplications(const std::string& extensionPoint);

 private:
  std::vector<VDRegisteredPlugin> appExtensionRecords(const std::string& extensionPoint);
  // "Contents/Info.plist", else "Info.plist" of the bundle; nothing when
  // neither exists. A read error is thrown.
  std::optional<vorne::Data> readInfoPlist(const vorne::FileURL& bundle);
  // The Info.plist as a value; nothing (and a log line) when it is not a
  // property list, since one broken extension must not hide the others.
  std::optional<vorne::Value> parseInfoPlist(const vorne::Data& data, const VDPluginPathProtocol& extension);

  VDLogger logger_{"VDOstrevane"};
  std::shared_ptr<ValdrinPluginAPIPath> fileAPI_;
};

// "VDRegisteredPlugin(bundleIdentifier: <id>, url: Path[<path>])"
std::string describe(const VDRegisteredPlugin& plugin);

}  // namespace valdrin
