#pragma once
// The service's catalogue of remediator plugins. It searches the folder of
// the bundle's main executable on every lookup, accepts only files that the
// integrity guard protects and that carry a valid signature of the maker, and
// keeps one plugin per signing identifier as a scanner, a remediator or both.
//
// No lock: every use comes from the dispatch's serial scan queue.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/run_enumerations.h"
#include "platform/values/file_url.h"
#include "service/plugins/plugin.h"
#include "service/plugins/plugin_trust.h"

namespace valdrin::service {

// Where the system's code-signed application bundle is installed.
inline constexpr const char* kValdrinBundlePath = "/Library/Orvel/System/Library/Palvenor/Valdrin.app";

using ScannerList = std::vector<std::shared_ptr<const ValdrinScannerPlugin>>;

class ValdrinStorageProtocol {
 public:
  virtual ~ValdrinStorageProtocol() = default;
  virtual std::shared_ptr<const ValdrinRemediatorPlugin> getRemediator(const std::string& family) = 0;
  virtual std::shared_ptr<const ValdrinScannerPlugin> getScanner(const std::string& family) = 0;
  virtual ScannerList getScanners(VDPluginPriority priority, VDPluginRunEvent event) = 0;
  virtual ScannerList getScanners() = 0;
  virtual void refresh() = 0;
};

class ValdrinUpdateStorage : public ValdrinStorageProtocol {
 public:
  // The process-wide store over the installed bundle, made on first use.
  static std::shared_ptr<ValdrinUpdateStorage> defaultStore();

  // Over the installed bundle and the machine's trust sources.
  ValdrinUpdateStorage();
  // Over another bundle and trust sources (tests, benchmarks).
  ValdrinUpdateStorage(vorne::FileURL storageBase, std::shared_ptr<const ValdrinPluginTrust> trust);

  std::shared_ptr<const ValdrinRemediatorPlugin> getRemediator(const std::string& family) override;
  std::shared_ptr<const ValdrinScannerPlugin> getScanner(const std::string& family) override;
  ScannerList getScanners() override;
  ScannerList getScanners(VDPluginPriority priority);
  ScannerList getScanners(VDPluginPriority priority, VDPluginRunEvent event) override;
  void refresh() override;

  const std::map<std::string, std::shared_ptr<const ValdrinRemediatorPlugin>>& remediators() const {
    return remediators_;
  }
  const std::map<std::string, std::shared_ptr<const ValdrinScannerPlugin>>& scanners() const { return scanners_; }

 private:
  const vorne::FileURL& getRemediatorStorage() const { return storageBase_; }
  void refresh(const vorne::FileURL& bundleURL);
  void discoverExecutables(const vorne::FileURL& folder);
  // Runs the checks on one folder entry; the manifest and signing identifier
  // of a plugin that passes them all.
  struct Accepted {
    std::string identifier;
    vorne::Dictionary manifest;
  };
  std::optional<Accepted> examine(const vorne::FileURL& file);

  vorne::FileURL storageBase_;
  std::shared_ptr<const ValdrinPluginTrust> trust_;
  // Keyed by signing identifier; entries are added or replaced, never removed.
  std::map<std::string, std::shared_ptr<const ValdrinRemediatorPlugin>> remediators_;
  std::map<std::string, std::shared_ptr<const ValdrinScannerPlugin>> scanners_;
};

}  // namespace valdrin::service
