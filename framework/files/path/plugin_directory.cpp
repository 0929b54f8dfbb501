#include "framework/files/path/plugin_directory.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>

#include <typeinfo>
#include <utility>

#include "framework/files/path/descriptor.h"
#include "framework/files/path/dirent_enumerator.h"
#include "framework/files/path/entry_loggers.h"
#include "framework/files/path/file_errors.h"
#include "framework/files/path/plugin_file.h"
#include "framework/files/version/vorne_version.h"

namespace valdrin {
namespace {

struct Child {
  std::string name;
  // A folder itself, not a link to one: only these are walked into.
  bool isFolder = false;
  // A regular file itself, not a link to one.
  bool isRegularFile = false;
};

// The names in an open folder in listing order; fstatat where the file
// system does not report an entry's type.
std::vector<Child> childrenOf(int folder) {
  std::vector<Child> children;
  const int copy = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) throw VDPlatformFileError(errno, "Listing the folder");
  DIR* stream = ::fdopendir(copy);
  if (stream == nullptr) {
    const int error = errno;
    ::close(copy);
    throw VDPlatformFileError(error, "Listing the folder");
  }
  while (const dirent* entry = ::readdir(stream)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    bool isFolder = entry->d_type == DT_DIR;
    bool isRegularFile = entry->d_type == DT_REG;
    if (entry->d_type == DT_UNKNOWN) {
      struct stat info {};
      const bool known = ::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
      isFolder = known && S_ISDIR(info.st_mode);
      isRegularFile = known && S_ISREG(info.st_mode);
    }
    children.push_back({std::move(name), isFolder, isRegularFile});
  }
  ::closedir(stream);
  return children;
}

// The walk's own folder may be reached through a link (the entry names it);
// everything below is opened without following one.
files::UniqueFd openWalkRoot(const vorne::FileURL& url) {
  files::UniqueFd fd(::open(url.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) throw VDPlatformFileError(errno, "Opening the folder");
  return fd;
}

using Entries = std::vector<std::shared_ptr<VDPluginPathProtocol>>;
using Visitor = VDPluginDirectory::EntryVisitor;

// What the factory makes for the child. The listing already tells a regular
// file (not a link) apart, and the factory makes a file entry for one, so
// that answer is not asked for again by path; everything else goes to it.
std::shared_ptr<VDPluginPathProtocol> entryFor(const Child& child, vorne::FileURL url) {
  if (child.isRegularFile) return std::make_shared<VDPluginFile>(std::move(url));
  return VDPluginPath::makeEntry(url);
}

// Walks one subfolder, given open (fd >= 0) or with the error of opening it.
using Subwalk = std::function<void(int fd, int error, const vorne::FileURL& url, std::int64_t depth)>;

// Pre-order below an open folder; maxDepth < 0 has no limit. A folder that
// cannot be listed contributes nothing. Subfolders are opened relative to
// their parent without following a link; with a `subwalk` each goes to it,
// otherwise the walk goes on into it here.
void walk(int folder, const vorne::FileURL& url, std::int64_t maxDepth, std::int64_t depth, const Visitor& visit,
          VDLogger& logger, const Subwalk* subwalk) {
  if (maxDepth >= 0 && maxDepth < depth) return;
  std::vector<Child> children;
  try {
    children = childrenOf(folder);
  } catch (const Error& error) {
    logger.debug("Got an error: " + error.text(), false);
    return;
  }
  for (const auto& child : children) {
    auto childURL = url.appendingPathComponent(child.name, child.isFolder);
    if (!child.isFolder) {
      visit(entryFor(child, std::move(childURL)));
      continue;
    }
    visit(VDPluginPath::makeEntry(childURL));
    // Below the last level there is nothing to open, unless a subclass's
    // walk decides for itself what lies below.
    if (!subwalk && maxDepth >= 0 && maxDepth < depth + 1) continue;
    files::UniqueFd fd(::openat(folder, child.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    const int error = fd.valid() ? 0 : errno;
    if (subwalk) {
      (*subwalk)(fd.get(), error, childURL, depth + 1);
    } else if (fd.valid()) {
      walk(fd.get(), childURL, maxDepth, depth + 1, visit, logger, nullptr);
    } else {
      logger.debug("Got an error: " + VDPlatformFileError(error, "Opening the folder").text(), false);
    }
  }
}

}  // namespace

VDPluginDirectory::VDPluginDirectory(const std::string& path) : VDPluginPath(path), directoryLogger_(directoryEntryLogger()) {}
VDPluginDirectory::VDPluginDirectory(vorne::FileURL url)
    : VDPluginPath(std::move(url)), directoryLogger_(directoryEntryLogger()) {}

std::vector<std::shared_ptr<VDPluginPathProtocol>> VDPluginDirectory::getChildren() {
  Entries entries;
  if (files::runningVorneIsAtLeast(12, 0)) {
    const auto fd = openWalkRoot(getURL());
    for (const auto& child : childrenOf(fd.get())) {
      entries.push_back(entryFor(child, getURL().appendingPathComponent(child.name, child.isFolder)));
    }
    return entries;
  }
  auto enumerator = DirentEnumerator::initWithURL(getURL());
  if (!enumerator) {
    throw VDPluginFileError(VDPluginFileError::APIError, "Unable to create DirentEnumerator for " + getURL().text());
  }
  while (const auto url = enumerator->next()) entries.push_back(makeEntry(*url));
  return entries;
}

std::vector<std::shared_ptr<VDPluginPathProtocol>> VDPluginDirectory::getChildren(std::int64_t maxDepth,
                                                                                 bool fullRecursion) {
  if (fullRecursion) return enumerateAllDescendants();
  return listChildren(getURL(), maxDepth, 0);
}

std::vector<std::shared_ptr<VDPluginPathProtocol>> VDPluginDirectory::listChildren(const vorne::FileURL& folder,
                                                                                  std::int64_t maxDepth,
                                                                                  std::int64_t depth) {
  Entries entries;
  streamChildren(folder, maxDepth, depth, [&entries](std::shared_ptr<VDPluginPathProtocol> entry) {
    entries.push_back(std::move(entry));
  });
  return entries;
}

void VDPluginDirectory::streamChildren(const vorne::FileURL& folder, std::int64_t maxDepth, std::int64_t depth,
                                       const EntryVisitor& visit) {
  if (maxDepth < depth) return;
  const auto opened = std::exchange(openedSubfolder_, OpenedSubfolder{});
  if (opened.url != nullptr && *opened.url == folder && opened.depth == depth) {
    if (opened.fd < 0) {
      directoryLogger_.debug("Got an error: " + VDPlatformFileError(opened.error, "Opening the folder").text(), false);
      return;
    }
    streamOpenFolder(opened.fd, folder, maxDepth, depth, visit);
    return;
  }
  files::UniqueFd fd;
  try {
    fd = openWalkRoot(folder);
  } catch (const Error& error) {
    directoryLogger_.debug("Got an error: " + error.text(), false);
    return;
  }
  streamOpenFolder(fd.get(), folder, maxDepth, depth, visit);
}

bool VDPluginDirectory::walksWithoutOverrides() const {
  const auto& type = typeid(*this);
  return type == typeid(VDPluginDirectory) || type == typeid(VDPluginBundle);
}

void VDPluginDirectory::streamOpenFolder(int folder, const vorne::FileURL& url, std::int64_t maxDepth,
                                         std::int64_t depth, const EntryVisitor& visit) {
  if (walksWithoutOverrides()) {
    walk(folder, url, maxDepth, depth, visit, directoryLogger_, nullptr);
    return;
  }
  // A subclass may have changed how a folder is listed: every subfolder goes
  // through its listChildren, which finds the subfolder already open.
  const Subwalk throughOverrides = [&](int fd, int error, const vorne::FileURL& childURL, std::int64_t childDepth) {
    struct Forget {
      OpenedSubfolder& slot;
      ~Forget() { slot = OpenedSubfolder{}; }
    } forget{openedSubfolder_};
    openedSubfolder_ = OpenedSubfolder{&childURL, childDepth, fd, error};
    for (auto& entry : listChildren(childURL, maxDepth, childDepth)) visit(std::move(entry));
  };
  walk(folder, url, maxDepth, depth, visit, directoryLogger_, &throughOverrides);
}

std::vector<std::shared_ptr<VDPluginPathProtocol>> VDPluginDirectory::enumerateAllDescendants() {
  files::UniqueFd fd(::open(getPath().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) {
    throw VDPluginFileError(VDPluginFileError::APIError, "Unable to create directory enumerator for " + getURL().text());
  }
  Entries entries;
  walk(fd.get(), getURL(), -1, 0, [&entries](std::shared_ptr<VDPluginPathProtocol> entry) {
    entries.push_back(std::move(entry));
  }, directoryLogger_, nullptr);
  return entries;
}

VDPluginBundle::VDPluginBundle(const std::string& path) : VDPluginDirectory(path), bundleLogger_(bundleEntryLogger()) {}
VDPluginBundle::VDPluginBundle(vorne::FileURL url) : VDPluginDirectory(std::move(url)), bundleLogger_(bundleEntryLogger()) {}

bool VDPluginBundle::hasBundleLayout(const vorne::FileURL& folder) {
  const auto base = folder.path() == "/" ? std::string() : folder.path();
  for (const char* marker : {"Contents/Info.plist", "Versions/Current/Resources/Info.plist", "Info.plist",
                             "Contents/Vorne", "Contents/PkgInfo", "Support Files/Executables"}) {
    struct stat info {};
    if (::stat((base + "/" + marker).c_str(), &info) == 0) return true;
  }
  return false;
}

std::shared_ptr<VDPlatformBundle> VDPluginBundle::bundle() {
  if (!bundle_) {
    if (hasBundleLayout(getURL())) {
      bundle_ = VDPlatformBundle::create(getURL());
    } else if (const auto inner = getURL().appendingPathComponent("WrappedBundle", true); hasBundleLayout(inner)) {
      bundle_ = VDPlatformBundle::create(inner);
    } else {
      bundle_ = std::shared_ptr<VDPlatformBundle>();
    }
  }
  return *bundle_;
}

std::shared_ptr<VDPlatformBundle> VDPluginBundle::getBundle() {
  auto object = bundle();
  if (!object) throw VDPathAPIError(VDPathAPIError::NotABundle);
  return object;
}

std::shared_ptr<VDPluginFileProtocol> VDPluginBundle::getExecutable() {
  const auto url = getBundle()->executableURL();
  if (!url) return nullptr;
  return makeEntry(*url)->asFile();
}

std::shared_ptr<VDPluginDirectoryProtocol> VDPluginBundle::getResourceDirectory() {
  const auto url = getBundle()->resourceURL();
  if (!url) return nullptr;
  return makeEntry(*url)->asDirectory();
}

std::optional<std::string> VDPluginBundle::getBundleIdentifier() { return getBundle()->bundleIdentifier(); }

std::optional<vorne::Dictionary> VDPluginBundle::getInfoDictionary() { return getBundle()->infoDictionary(); }

}  // namespace valdrin
