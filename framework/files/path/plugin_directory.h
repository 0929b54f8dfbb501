#pragma once
// Directory and bundle entries.

#include <cstdint>
#include <optional>

#include "framework/files/path/bundle_object.h"
#include "framework/files/path/plugin_path.h"

namespace valdrin {

// Listings return hidden entries, never "." and "..", in listing order.
// Walks never descend into a symbolic link, whatever it points at; the
// entries they return are typed by what lies at each path.
class VDPluginDirectory : public VDPluginPath, public virtual VDPluginDirectoryProtocol {
 public:
  explicit VDPluginDirectory(const std::string& path);
  explicit VDPluginDirectory(vorne::FileURL url);

  std::string description() const { return pathDescription(); }

  VDLogger& directoryLogger() { return directoryLogger_; }

  std::vector<std::shared_ptr<VDPluginPathProtocol>> getChildren() override;
  std::vector<std::shared_ptr<VDPluginPathProtocol>> getChildren(std::int64_t maxDepth, bool fullRecursion) override;
  // Pre-order below `folder` down to `maxDepth` levels (0: its children only).
  virtual std::vector<std::shared_ptr<VDPluginPathProtocol>> listChildren(const vorne::FileURL& folder,
                                                                          std::int64_t maxDepth, std::int64_t depth);
  virtual std::vector<std::shared_ptr<VDPluginPathProtocol>> enumerateAllDescendants();

 private:
  VDLogger directoryLogger_;
};

class VDPluginBundle : public VDPluginDirectory, public virtual VDPluginBundleProtocol {
 public:
  explicit VDPluginBundle(const std::string& path);
  explicit VDPluginBundle(vorne::FileURL url);

  std::string description() const { return pathDescription(); }

  VDLogger& bundleLogger() { return bundleLogger_; }

  // Computed on first use and kept, also when absent.
  std::shared_ptr<VDPlatformBundle> bundle();
  void setBundle(std::shared_ptr<VDPlatformBundle> bundle) { bundle_ = std::move(bundle); }

  std::shared_ptr<VDPlatformBundle> getBundle() override;
  std::shared_ptr<VDPluginFileProtocol> getExecutable() override;
  std::shared_ptr<VDPluginDirectoryProtocol> getResourceDirectory() override;
  std::optional<std::string> getBundleIdentifier() override;
  std::optional<vorne::Dictionary> getInfoDictionary() override;

  // Whether something exists at one of the bundle layouts' marker paths.
  static bool hasBundleLayout(const vorne::FileURL& folder);

 private:
  VDLogger bundleLogger_;
  std::optional<std::shared_ptr<VDPlatformBundle>> bundle_;
};

}  // namespace valdrin
