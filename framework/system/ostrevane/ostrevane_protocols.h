#pragma once
// The application-registry API's protocol: which applications are
// registered, and which app extensions are installed (all, or those of one
// extension point). The language's app-extension conditions and its
// app-extension stage work through this only.

#include <memory>
#include <string>
#include <vector>

namespace valdrin {

class VDPluginPathProtocol;
class VDPluginBundleProtocol;

// One app extension found through the registry (not a plugin of Valdrin).
struct VDRegisteredPlugin {
  std::string bundleIdentifier;
  std::shared_ptr<VDPluginPathProtocol> url;  // the extension's bundle on disk
};

class VDOstrevaneProtocol {
 public:
  virtual ~VDOstrevaneProtocol() = default;

  // Every app-extension record of the registry; never fails.
  virtual std::vector<VDRegisteredPlugin> getAppExtensionRecords(bool options) = 0;
  // The app extensions whose Info.plist names exactly this extension point.
  virtual std::vector<VDRegisteredPlugin> getAppExtensions(const std::string& forExtensionPoint) = 0;
  // Every registered application that is a bundle, in registry order.
  virtual std::vector<std::shared_ptr<VDPluginBundleProtocol>> getApplications() = 0;
};

}  // namespace valdrin
