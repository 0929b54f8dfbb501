#pragma once
// Directory and bundle entries.

#include <cstdint>
#include <functional>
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

  // Receives each entry of a streamed walk as soon as it is found.
  using EntryVisitor = std::function<void(std::shared_ptr<VDPluginPathProtocol>)>;

  std::vector<std::shared_ptr<VDPluginPathProtocol>> getChildren() override;
  std::vector<std::shared_ptr<VDPluginPathProtocol>> getChildren(std::int64_t maxDepth, bool fullRecursion) override;
  // Pre-order below `folder` down to `maxDepth` levels (0: its children
  // only): a folder is followed by everything below it before its next
  // sibling. Collects what streamChildren gives.
  virtual std::vector<std::shared_ptr<VDPluginPathProtocol>> listChildren(const vorne::FileURL& folder,
                                                                          std::int64_t maxDepth, std::int64_t depth);
  // The same walk, streamed: each entry goes to `visit` in the same order
  // and none is kept, so memory does not grow with the tree. Every folder
  // below is walked through the virtual listChildren, so a subclass that
  // overrides either form has its override used at every level; this
  // class and VDPluginBundle, which override neither, stream all the way.
  virtual void streamChildren(const vorne::FileURL& folder, std::int64_t maxDepth, std::int64_t depth,
                              const EntryVisitor& visit);
  virtual std::vector<std::shared_ptr<VDPluginPathProtocol>> enumerateAllDescendants();

 private:
  // A subfolder the walk has opened (without following a link) and is
  // about to walk through listChildren: the listing of that URL at that
  // depth reads this descriptor instead of opening the path again.
  struct OpenedSubfolder {
    const vorne::FileURL* url = nullptr;
    std::int64_t depth = 0;
    int fd = -1;
    // Why it could not be opened, when fd < 0.
    int error = 0;
  };

  void streamOpenFolder(int folder, const vorne::FileURL& url, std::int64_t maxDepth, std::int64_t depth,
                        const EntryVisitor& visit);
  // Whether the dynamic type keeps both walk forms of this class.
  bool walksWithoutOverrides() const;

  VDLogger directoryLogger_;
  OpenedSubfolder openedSubfolder_;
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
