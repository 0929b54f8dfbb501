#pragma once
// The protocols through which plugins see the file system: an entry of any
// kind, and its refinements for regular files, directories and bundles.
//
// Each protocol has its own textual description, chosen by the static type
// the entry is held as: "Path[<sanitised path>]" for any entry,
// "File[<path>]", "Directory[<path>]" and "Bundle[<path>]" for the
// refinements (those three show the raw path).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/files/path/path_types.h"
#include "framework/runtime/utilities/url_prefix.h"
#include "framework/system/process/provenance_info.h"
#include "platform/values/file_url.h"
#include "platform/values/value.h"

namespace valdrin {

class VDPluginFileProtocol;
class VDPluginDirectoryProtocol;
class VDPluginBundleProtocol;
class VDProcessProtocol;

class VDPluginPathProtocol {
 public:
  virtual ~VDPluginPathProtocol() = default;

  // "Path[" + VDSanitizePath(getPath()) + "]"
  std::string description() const;

  // The path of getURL(); its last path component.
  virtual std::string getPath() const { return getURL().path(); }
  virtual std::string getName() const { return getURL().lastPathComponent(); }
  virtual vorne::FileURL getURL() const = 0;
  virtual std::uint64_t getInode() = 0;
  virtual bool exists() = 0;
  // The platform's delete() and delete(inode:); the last removes the item
  // only while it still is `identity` (device and inode), the one a caller
  // pinned before deciding to delete it.
  virtual void deleteItem() = 0;
  virtual void deleteItem(std::uint64_t inode) = 0;
  virtual void deleteItem(const VDFileIdentity& identity) = 0;
  virtual void uploadMetadata() = 0;
  virtual vorne::Date getCreationDate() = 0;
  virtual vorne::Date getModificationDate() = 0;
  virtual VDPluginPathType getType() = 0;
  virtual std::shared_ptr<VDPluginFileProtocol> asFile() = 0;
  virtual std::shared_ptr<VDPluginDirectoryProtocol> asDirectory() = 0;
  virtual std::shared_ptr<VDPluginBundleProtocol> asBundle() = 0;
  virtual vorne::Data getExtendedAttribute(const std::string& name) = 0;
  virtual bool isQuarantined() = 0;
  virtual void setQuarantineFlag(QuarantineFlag flag) = 0;
  virtual bool isNotarized() = 0;
  virtual bool isRevoked() = 0;
  virtual bool isAdHocSigned() = 0;
  virtual bool isSigned() = 0;
  virtual VDImmutableFlags getImmutableFlags() = 0;
  virtual std::shared_ptr<VDPluginBundleProtocol> getEnclosingBundle() = 0;
  virtual std::shared_ptr<VDProvenanceInfoProtocol> getProvenanceInfo() = 0;

  // The required initialiser init(path:) is each class's constructor from a
  // path text; these two make an entry of any such class.
  template <typename Entry>
  static std::shared_ptr<Entry> fromPath(const std::string& path) {
    return std::make_shared<Entry>(path);
  }
  // A leading "~" or "~user" expanded from the user database first.
  template <typename Entry>
  static std::shared_ptr<Entry> expandingTilde(const std::string& path);

  // Component-wise: the entry lies at or below `prefix`.
  bool hasPrefix(const vorne::FileURL& prefix) const;
  // At or below one of the standard directories of `kind` in `domains`.
  bool hasPrefix(SearchPathDirectory kind, SearchPathDomainMask domains) const;
  bool isInsideApplications() const;
  bool isInsideUserLibrary() const;
  bool isSystemShell() const;

  // The running processes whose executable is this entry or lies below it.
  std::vector<std::shared_ptr<VDProcessProtocol>> getProcesses(bool excludePlatform);
  // The running system shells given a file at or below this entry as an
  // argument, once per matching argument.
  std::vector<std::shared_ptr<VDProcessProtocol>> getSystemShells();
  // Kill those; a list that cannot be had kills nothing; the first kill
  // that fails ends the operation with its error.
  void killProcesses(bool excludePlatform);
  void killSystemShells();
};

class VDPluginFileProtocol : public virtual VDPluginPathProtocol {
 public:
  // "File[" + getPath() + "]"
  std::string description() const { return "File[" + getPath() + "]"; }

  virtual std::int64_t getSize() = 0;
  virtual vorne::Data getContent() = 0;
  virtual vorne::Data getSHA256() = 0;
  virtual std::string getMagic() = 0;
  virtual std::string getMimeType() = 0;
  virtual bool matchesMagic(const std::string& predicate) = 0;
};

class VDPluginDirectoryProtocol : public virtual VDPluginPathProtocol {
 public:
  // "Directory[" + getPath() + "]"
  std::string description() const { return "Directory[" + getPath() + "]"; }

  virtual std::vector<std::shared_ptr<VDPluginPathProtocol>> getChildren() = 0;
  virtual std::vector<std::shared_ptr<VDPluginPathProtocol>> getChildren(std::int64_t maxDepth, bool fullRecursion) = 0;
};

class VDPlatformBundle;

class VDPluginBundleProtocol : public virtual VDPluginDirectoryProtocol {
 public:
  // "Bundle[" + getPath() + "]"
  std::string description() const { return "Bundle[" + getPath() + "]"; }

  virtual std::shared_ptr<VDPlatformBundle> getBundle() = 0;
  virtual std::shared_ptr<VDPluginFileProtocol> getExecutable() = 0;
  virtual std::shared_ptr<VDPluginDirectoryProtocol> getResourceDirectory() = 0;
  virtual std::optional<std::string> getBundleIdentifier() = 0;
  virtual std::optional<vorne::Dictionary> getInfoDictionary() = 0;
};

std::string expandTildeForEntry(const std::string& path);

template <typename Entry>
std::shared_ptr<Entry> VDPluginPathProtocol::expandingTilde(const std::string& path) {
  return std::make_shared<Entry>(expandTildeForEntry(path));
}

}  // namespace valdrin
