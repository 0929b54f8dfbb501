#include "engine/utilities/removal/file_removal.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cerrno>

#include "engine/core/logging/engine_log.h"
#include "engine/utilities/paths/file_listing.h"
#include "engine/utilities/paths/path_text.h"
#include "engine/utilities/plist_store/plist_store.h"
#include "framework/files/path/bundle_object.h"
#include "framework/files/path/descriptor.h"
#include "framework/files/path/file_errors.h"
#include "framework/files/path/removal.h"
#include "framework/files/path/trusted_folder.h"
#include "platform/fileflags/file_flags.h"
#include "platform/runningapps/running_applications.h"
#include "platform/values/file_url.h"

namespace valdrin::engine {

namespace {

const char* disableFailedText(DisableFailed::Case errorCase) {
  switch (errorCase) {
    case DisableFailed::fileDoesNotExist:
      return "fileDoesNotExist";
    case DisableFailed::fileModesChangeFail:
      return "fileModesChangeFail";
    case DisableFailed::fileAlreadyDisabled:
      return "fileAlreadyDisabled";
  }
  return "unknown";
}

struct ImmutableFlag {
  std::uint32_t bit;
  const char* unableText;
};

// Clears the user- and then the system-immutable flag of the item itself,
// logging each one that cannot be cleared. Only regular files and folders
// carry the flags; any other item (a link among them) has none to clear.
void clearFlags(const files::OpenedParent& parent, const struct stat& identity, const std::string& name) {
  constexpr ImmutableFlag kFlags[] = {
      {vorne::fileflags::UF_IMMUTABLE, "Unable to clear the uchg lock for "},
      {vorne::fileflags::SF_IMMUTABLE, "Unable to clear the schg lock for "},
  };
  const bool carriesFlags = S_ISREG(identity.st_mode) || S_ISDIR(identity.st_mode);
  if (!carriesFlags) return;
  const vorne::UniqueFd item(vorne::fileflags::openForFlags(parent.folder.get(), parent.name.c_str()));
  struct stat opened {};
  std::uint32_t flags = 0;
  const bool readable = item && ::fstat(item.get(), &opened) == 0 && files::sameItem(opened, identity) &&
                        vorne::fileflags::getFlags(item.get(), &flags) == 0;
  for (const auto& flag : kFlags) {
    if (!readable) {
      logError(flag.unableText + name);
      continue;
    }
    if (!(flags & flag.bit)) continue;
    if (vorne::fileflags::setFlags(item.get(), flags & ~flag.bit) == 0) {
      flags &= ~flag.bit;
    } else {
      logError(flag.unableText + name);
    }
  }
}

}  // namespace

DisableFailed::DisableFailed(Case errorCase)
    : Error(kDomain, errorCase, disableFailedText(errorCase)), case_(errorCase) {}

namespace FileSystemUtils {

std::optional<FileRemovalResult> fileRemovalResult(std::uint8_t rawValue) {
  if (rawValue > 2) return std::nullopt;
  return static_cast<FileRemovalResult>(rawValue);
}

FileRemovalResult removeFile(const std::string& path) {
  const std::string expanded = tildeExpanded(path);
  // "name/" would resolve a link at the name: the item itself is what is
  // tested and removed, so a link there goes as a link.
  const std::string item = withoutTrailingSlashes(expanded);
  if (!fileExists(item)) return FileRemovalResult::FileDoesNotExist;
  const std::string name = fileName(path);
  try {
    const files::OpenedParent parent = files::openParent(item);
    const struct stat identity = files::statItem(parent);
    clearFlags(parent, identity, name);
    // Stops at the first item that cannot be removed, as the platform's removal does.
    files::removeItem(parent, identity, item, [](const VDPlatformFileError&, const std::string&) { return false; });
  } catch (const Error&) {
    logError("Error removing file " + name);
    return FileRemovalResult::Failed;
  }
  // Later searches of this run must not return a job plist the engine deleted.
  if (expanded.ends_with(".plist")) PlistStore::prune(expanded);
  return FileRemovalResult::Succeeded;
}

bool moveToTrash(const std::string& path, const std::string& trashFolder) {
  std::string name = withoutTrailingSlashes(fileName(path));
  const bool oneComponent = !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
  try {
    if (!oneComponent) throw VDPlatformFileError(EINVAL, "Naming the item in the trash");
    const files::OpenedParent source = files::openParent(withoutTrailingSlashes(path));
    const vorne::UniqueFd trash = files::openFolderThroughTrustedLinks(withoutTrailingSlashes(trashFolder));
    if (::renameat2(source.folder.get(), source.name.c_str(), trash.get(), name.c_str(), RENAME_NOREPLACE) != 0) {
      throw VDPlatformFileError(errno, "renameat2");
    }
  } catch (const Error&) {
    logError("Moving file to trash folder failed.");
    return false;
  }
  return true;
}

void disableApp(const std::string& path) {
  const std::string expanded = tildeExpanded(path);
  if (!fileExists(expanded)) throw DisableFailed(DisableFailed::fileDoesNotExist);
  std::string target = expanded;
  if (endsWith(expanded, ".app")) {
    const auto url = vorne::FileURL::fromPath(expanded);
    const auto bundle = url ? VDPlatformBundle::create(*url) : nullptr;
    const auto executable = bundle ? bundle->executableURL() : std::nullopt;
    if (!executable) throw DisableFailed(DisableFailed::fileDoesNotExist);
    if (fileExists(executable->path())) target = executable->path();
  }
  bool plainFolder = false;
  try {
    const files::OpenedParent parent = files::openParent(withoutTrailingSlashes(target));
    // Only a bundle folder may lose its modes: taking the search bit from
    // any other folder (a home, a system folder) would break everything in it.
    struct stat item {};
    plainFolder = ::fstatat(parent.folder.get(), parent.name.c_str(), &item, AT_SYMLINK_NOFOLLOW) == 0 &&
                  S_ISDIR(item.st_mode) && !endsWith(expanded, ".app");
    // Never through a link: a bundle whose executable links to a system
    // program must not strip that program's execute bits.
    if (!plainFolder && ::fchmodat(parent.folder.get(), parent.name.c_str(), 0644, AT_SYMLINK_NOFOLLOW) != 0) {
      throw VDPlatformFileError(errno, "fchmodat");
    }
  } catch (const Error&) {
    throw DisableFailed(DisableFailed::fileModesChangeFail);
  }
  if (plainFolder) throw DisableFailed(DisableFailed::fileDoesNotExist);
}

bool terminateApp(const std::string& bundleIdentifier) {
  const auto running = vorne::runningapps::runningApplications(bundleIdentifier);
  if (running.empty()) return false;
  return vorne::runningapps::requestQuit(running.front());
}

}  // namespace FileSystemUtils

}  // namespace valdrin::engine
