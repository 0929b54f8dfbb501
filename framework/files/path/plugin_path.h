#pragma once
// The base entry: any item at a path, including one that does not exist.
// An entry caches nothing about its item: every query looks again.

#include <sys/stat.h>

#include <memory>
#include <optional>
#include <string>

#include "framework/files/path/path_protocols.h"
#include "framework/runtime/logger/logger.h"

namespace valdrin {

class VDPluginPath : public virtual VDPluginPathProtocol, public std::enable_shared_from_this<VDPluginPath> {
 public:
  // init(path:): the file URL of the path (relative to the current folder;
  // the empty path is the current folder).
  explicit VDPluginPath(const std::string& path);
  explicit VDPluginPath(vorne::FileURL url);

  // The factory: a directory (or bundle) entry, a file entry, or a plain
  // entry for anything else; looks at what lies at the URL now. Never throws.
  static std::shared_ptr<VDPluginPathProtocol> makeEntry(const vorne::FileURL& url);
  // Whether the property list at the URL is a dictionary with a bundle
  // identifier, version or executable.
  static bool isBundleInfoPlist(const vorne::FileURL& url);

  std::string description() const { return VDPluginPathProtocol::description(); }

  VDLogger& logger() { return pathLogger_; }
  vorne::FileURL getURL() const override { return url_; }
  void setURL(vorne::FileURL url) { url_ = std::move(url); }

  std::uint64_t getInode() override;
  bool exists() override;
  VDImmutableFlags getImmutableFlags() override;
  void deleteItem() override;
  void deleteItem(std::uint64_t inode) override;
  void deleteItem(const VDFileIdentity& identity) override;
  void uploadMetadata() override;
  // The item itself (a symbolic link is not followed); throws VDPlatformFileError.
  virtual struct stat getAttributes();
  vorne::Date getCreationDate() override;
  vorne::Date getModificationDate() override;
  VDPluginPathType getType() override;
  // Throws VDPluginFileError noSuchPath when nothing exists at the path.
  virtual void checkExists();
  std::shared_ptr<VDPluginFileProtocol> asFile() override;
  std::shared_ptr<VDPluginDirectoryProtocol> asDirectory() override;
  std::shared_ptr<VDPluginBundleProtocol> asBundle() override;
  std::shared_ptr<VDPluginBundleProtocol> getEnclosingBundle() override;
  vorne::Data getExtendedAttribute(const std::string& name) override;
  bool isQuarantined() override;
  void setQuarantineFlag(QuarantineFlag flag) override;
  bool isNotarized() override;
  bool isRevoked() override;
  bool isAdHocSigned() override;
  bool isSigned() override;
  std::shared_ptr<VDProvenanceInfoProtocol> getProvenanceInfo() override;

 protected:
  // "Path[<sanitised path>]" of this entry.
  std::string pathDescription() const { return VDPluginPathProtocol::description(); }

 private:
  // Removes the item while its inode (and device, when given) is still the one named.
  void deleteIfStill(const std::optional<std::uint64_t>& device, std::uint64_t inode);

  VDLogger pathLogger_;
  vorne::FileURL url_;
};

// The file URL of a path text as the platform makes it: relative paths
// against the current folder, the empty path the current folder, a path
// cut at a NUL byte.
vorne::FileURL fileURLForPath(const std::string& path);

}  // namespace valdrin
