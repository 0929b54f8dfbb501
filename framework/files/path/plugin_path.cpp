/*
 * Implements the entry that stands for one path, and the factory that picks a more specific entry
 * type by what lies there. An entry stores a URL and no file state, so each query goes back to the
 * disk and two calls in a row can disagree if the item changes between them. Existence and type
 * follow a symbolic link, while attributes, dates and extended attributes are those of the link
 * itself. The conversions test the type first and then build a new entry from the same URL.
 * Failures surface as exceptions, except where a method treats absence as an ordinary answer.
 */
#include "framework/files/path/plugin_path.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <filesystem>

#include "framework/files/path/descriptor.h"
#include "framework/files/path/entry_loggers.h"
#include "framework/files/path/file_errors.h"
#include "framework/files/path/path_links.h"
#include "framework/files/path/plugin_directory.h"
#include "framework/files/path/plugin_file.h"
#include "framework/files/version/vorne_version.h"
#include "framework/runtime/softlink/softlink.h"
#include "framework/runtime/utilities/sanitize_path.h"
#include "platform/fileflags/file_flags.h"
#include "platform/provenanceattr/provenance_attribute.h"
#include "platform/quarantine/quarantine.h"
#include "platform/xattr/xattr.h"

namespace valdrin {
namespace {

// Seconds and nanoseconds are added before the cast, so the fraction is kept as far as the date's
// own resolution allows.
vorne::Date dateOf(const struct timespec& time) {
  return vorne::Date(std::chrono::duration_cast<vorne::Date::duration>(std::chrono::seconds(time.tv_sec) +
                                                                       std::chrono::nanoseconds(time.tv_nsec)));
}

// Looked up on each call, so signature tests throw APIError for as long as nothing is installed,
// rather than answering false.
std::shared_ptr<VDPathSignatureTests> signatureTests() {
  auto signatures = fileAPILinks().signatures;
  if (!signatures) throw VDPluginFileError(VDPluginFileError::APIError, "The code-signature API is not set up");
  return signatures;
}

}  // namespace

// Gives a usable URL for any string. The text ends at its first NUL, as it would for a system
// call, so "/a", NUL, "b" becomes "/a". An empty result means the current folder, or "/" if that
// cannot be read.
vorne::FileURL fileURLForPath(const std::string& path) {
  std::string cut = path.substr(0, path.find('\0'));
  if (cut.empty()) {
    std::error_code ignored;
    cut = std::filesystem::current_path(ignored).string();
    if (cut.empty()) cut = "/";
  }
  // A path that cannot be made into a URL ends up as the root, so callers get no sign of the
  // failure.
  if (auto url = vorne::FileURL::fromPath(cut)) return *url;
  return vorne::FileURL("/");
}

VDPluginPath::VDPluginPath(const std::string& path) : VDPluginPath(fileURLForPath(path)) {}

VDPluginPath::VDPluginPath(vorne::FileURL url) : pathLogger_(pathEntryLogger()), url_(std::move(url)) {}

// Chooses the entry type by what the path leads to, so a link to a regular file gets a file entry
// and a dangling link a plain one.
std::shared_ptr<VDPluginPathProtocol> VDPluginPath::makeEntry(const vorne::FileURL& url) {
  // The common kinds are told apart without making the plain entry first.
  struct stat info {};
  if (::stat(url.path().c_str(), &info) == 0 && S_ISREG(info.st_mode)) return std::make_shared<VDPluginFile>(url);
  auto plain = std::make_shared<VDPluginPath>(url);
  switch (plain->getType()) {
    case VDPluginPathType::directory: {
      auto directory = std::make_shared<VDPluginDirectory>(url);
      try {
        // The bundle test is asBundle itself: its exception means an ordinary folder, and the
        // directory entry already made is returned instead.
        return directory->asBundle();
      } catch (const std::exception&) {
        return directory;
      }
    }
    // Reached when the item became a regular file after the first stat, or that stat failed and
    // this one did not.
    case VDPluginPathType::file:
      return std::make_shared<VDPluginFile>(url);
    default:
      // Missing items, and kinds such as FIFOs, sockets and devices, keep the plain entry.
      return plain;
  }
}

// One of the three keys is enough; a property list holding none of them does not mark a bundle.
bool VDPluginPath::isBundleInfoPlist(const vorne::FileURL& url) {
  const auto dictionary = readPropertyListDictionary(url.path());
  if (!dictionary) return false;
  for (const char* key : {kBundleIdentifierKey, kBundleVersionKey, kBundleExecutableKey}) {
    if (dictionary->count(key)) return true;
  }
  return false;
}

// Any stat failure counts as absent, including a dangling link or a parent folder that may not be
// searched.
bool VDPluginPath::exists() {
  struct stat info {};
  return ::stat(getPath().c_str(), &info) == 0;
}

void VDPluginPath::checkExists() {
  if (!exists()) throw VDPluginFileError(VDPluginFileError::noSuchPath, VDSanitizePath(getPath()) + " does not exist");
}

// Describes the item at the path without following a link, so a dangling link has attributes
// although exists() is false.
struct stat VDPluginPath::getAttributes() {
  struct stat info {};
  if (::lstat(getPath().c_str(), &info) != 0) throw VDPlatformFileError(errno, "Reading the attributes");
  return info;
}

std::uint64_t VDPluginPath::getInode() { return static_cast<std::uint64_t>(getAttributes().st_ino); }

vorne::Date VDPluginPath::getCreationDate() {
  struct statx info {};
  // Both times are requested at once; stx_mask then tells which of them the file system really
  // filled in.
  if (::statx(AT_FDCWD, getPath().c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME | STATX_CTIME, &info) != 0) {
    throw VDPlatformFileError(errno, "Reading the attributes");
  }
  // File systems that keep no birth time give the last status change.
  const auto& time = (info.stx_mask & STATX_BTIME) ? info.stx_btime : info.stx_ctime;
  // statx has its own timestamp type, not timespec, so dateOf cannot take it.
  return vorne::Date(std::chrono::duration_cast<vorne::Date::duration>(std::chrono::seconds(time.tv_sec) +
                                                                       std::chrono::nanoseconds(time.tv_nsec)));
}

vorne::Date VDPluginPath::getModificationDate() { return dateOf(getAttributes().st_mtim); }

// A failed stat is reported as nonExistent whatever its cause, so this method does not throw for a
// missing item.
VDPluginPathType VDPluginPath::getType() {
  struct stat info {};
  if (::stat(getPath().c_str(), &info) != 0) return VDPluginPathType::nonExistent;
  if (S_ISDIR(info.st_mode)) return VDPluginPathType::directory;
  if (S_ISREG(info.st_mode)) return VDPluginPathType::file;
  // Something exists here but is neither a folder nor a regular file, for example a FIFO or a
  // device.
  pathLogger_.error("Unhandled type", true);
  return VDPluginPathType::unknown;
}

std::shared_ptr<VDPluginFileProtocol> VDPluginPath::asFile() {
  if (getType() != VDPluginPathType::file) {
    throw VDPluginFileError(VDPluginFileError::notAFile, getPath() + " is not a file");
  }
  return std::make_shared<VDPluginFile>(url_);
}

std::shared_ptr<VDPluginDirectoryProtocol> VDPluginPath::asDirectory() {
  if (getType() != VDPluginPathType::directory) {
    throw VDPluginFileError(VDPluginFileError::notADirectory, getPath() + " is not a directory");
  }
  return std::make_shared<VDPluginDirectory>(url_);
}

// Tells an ordinary folder from a bundle by two different errors, notADirectory and notABundle.
std::shared_ptr<VDPluginBundleProtocol> VDPluginPath::asBundle() {
  if (getType() != VDPluginPathType::directory) {
    throw VDPluginFileError(VDPluginFileError::notADirectory, getPath() + " is not a directory");
  }
  auto bundle = std::make_shared<VDPluginBundle>(url_);
  // This call also fills the new entry's cached bundle object, so later getBundle() calls on it do
  // not search again.
  if (!bundle->bundle()) {
    throw VDPluginFileError(VDPluginFileError::notABundle, getPath() + " is a directory, but not a bundle");
  }
  return bundle;
}

// Climbs from the parent folder upwards and returns the nearest bundle, never the item itself. For
// /X/A/Contents/Vorne/tool it tries Vorne, then Contents, then A, where Contents/Info.plist is
// found.
std::shared_ptr<VDPluginBundleProtocol> VDPluginPath::getEnclosingBundle() {
  if (getPath() == "/") return nullptr;
  auto folder = url_;
  for (;;) {
    folder = folder.deletingLastPathComponent();
    // The root becomes an empty prefix so that the joined path starts with one slash, not two.
    const auto base = folder.path() == "/" ? std::string() : folder.path();
    if (isBundleInfoPlist(vorne::FileURL(base + "/Contents/Info.plist")) ||
        isBundleInfoPlist(vorne::FileURL(base + "/Versions/Current/Resources/Info.plist"))) {
      return std::make_shared<VDPluginBundle>(folder);
    }
    // Tested after the lookup, so the root folder is examined too before the climb ends.
    if (folder.path() == "/") return nullptr;
  }
}

// Reads in two steps, first the size and then the bytes, and the attribute may change in between.
// An attribute of length zero is treated as missing.
vorne::Data VDPluginPath::getExtendedAttribute(const std::string& name) {
  const auto path = getPath();
  // Cleared so that an older error code cannot pass for this call's answer.
  errno = 0;
  const auto size = vorne::xattr::getxattr(path, name, nullptr, 0, 0, vorne::xattr::kNoFollow);
  if (size <= 0) {
    if (size == 0 || errno == vorne::xattr::kENOATTR) {
      pathLogger_.debug(path + " has no xattr " + name, false);
      throw VDPluginFileError(VDPluginFileError::noExtendedAttribute, name);
    }
    throw VDPluginFileError(VDPluginFileError::APIError,
                            "Failed to retrieve xattr " + name + " from " + path + ": " + std::strerror(errno));
  }
  vorne::Data value(static_cast<std::size_t>(size));
  const auto read = vorne::xattr::getxattr(path, name, value.data(), value.size(), 0, vorne::xattr::kNoFollow);
  // An error or an empty read here means the attribute changed after its size was taken, so it is
  // an APIError, not noExtendedAttribute.
  if (read <= 0) {
    pathLogger_.error("Xattr " + name + " was dropped from " + path + " between hint and call", false);
    throw VDPluginFileError(VDPluginFileError::APIError, "Xattr " + name + " changed between hint and call");
  }
  // The value may have shrunk since: with 40 bytes announced and 32 read, the 8 unused bytes are
  // cut off.
  value.resize(static_cast<std::size_t>(read));
  return value;
}

VDImmutableFlags VDPluginPath::getImmutableFlags() {
  // The type test and the later open both start from this one parent, rather than resolving the
  // full path twice.
  auto parent = files::openParent(getPath());
  const auto identity = files::statItem(parent);
  VDImmutableFlags result;
  // Only regular files and folders carry the flags here: for a link, FIFO,
  // socket or device there is no value to read (the item is never opened),
  // so neither flag is known and both count as not set.
  if (!S_ISREG(identity.st_mode) && !S_ISDIR(identity.st_mode)) {
    pathLogger_.error("Error while querying UserImmutableKey for " + url_.text(), true);
    pathLogger_.error("Error while querying SystemImmutableKey for " + pathDescription(), true);
    return result;
  }
  files::UniqueFd fd(vorne::fileflags::openForFlags(parent.folder.get(), parent.name.c_str()));
  if (!fd.valid()) throw VDPlatformFileError(errno, "Opening the item for its flags");
  std::uint32_t flags = 0;
  if (vorne::fileflags::getFlags(fd.get(), &flags) != 0) throw VDPlatformFileError(errno, "Reading the file flags");
  // Platform bits are translated into this API's own values, so an item with both flags set gives
  // a raw value of 3.
  if (flags & vorne::fileflags::UF_IMMUTABLE) {
    pathLogger_.info("Found user immutable flag", true);
    result.insert(VDImmutableFlags::user);
  }
  if (flags & vorne::fileflags::SF_IMMUTABLE) {
    pathLogger_.info("Found system immutable flag", true);
    result.insert(VDImmutableFlags::system);
  }
  return result;
}

void VDPluginPath::uploadMetadata() {
  auto event = makePathEvent(*this);
  event->setAction(VDPathEventAction::Report);
  event->send();
}

// Only the explicit "not quarantined" code gives false; any other failure throws, so an unreadable
// record is not mistaken for a missing one.
bool VDPluginPath::isQuarantined() {
  vorne::quarantine::QuarantineFile information;
  const int result = information.initWithPath(getPath());
  if (result == 0) return true;
  if (result == vorne::quarantine::kNotQuarantined) return false;
  const auto text = vorne::quarantine::errorText(result);
  pathLogger_.error("Quarantine error while checking " + VDSanitizePath(getPath()) + ": " + text, true);
  throw VDPluginFileError(VDPluginFileError::APIError, "Quarantine error: " + text);
}

void VDPluginPath::setQuarantineFlag(QuarantineFlag flag) {
  vorne::quarantine::QuarantineFile information;
  // An item without a record gets a fresh one; the record keeps its agent and
  // origin, and its flags become exactly this one.
  information.initWithPath(getPath());
  information.setFlags(static_cast<std::uint32_t>(flag));
  // Success depends on this write alone; the result of loading the old record is not looked at.
  const int result = information.applyToPath(getPath());
  if (result == 0) return;
  const auto text = vorne::quarantine::errorText(result);
  pathLogger_.error("Quarantine error while setting flag: " + std::to_string(static_cast<std::uint32_t>(flag)) +
                        " at path: " + getPath() + ": " + text,
                    false);
  throw VDPluginFileError(VDPluginFileError::APIError, "Quarantine error: " + text);
}

bool VDPluginPath::isNotarized() { return signatureTests()->isNotarized(*this); }
bool VDPluginPath::isRevoked() { return signatureTests()->isRevoked(*this); }
bool VDPluginPath::isAdHocSigned() { return signatureTests()->isAdHocSigned(*this); }
bool VDPluginPath::isSigned() { return signatureTests()->isSigned(*this); }

// Follows the attribute's record to a stored entry and returns null at whichever step has no
// answer, so callers cannot tell a missing attribute from an unusable one.
std::shared_ptr<VDProvenanceInfoProtocol> VDPluginPath::getProvenanceInfo() {
  if (!files::runningVorneIsAtLeast(13, 0)) return nullptr;
  vorne::Data value;
  try {
    // Every failure to read ends in null, whether the attribute is absent, empty or could not be
    // retrieved.
    value = getExtendedAttribute(vorne::provenanceattr::kAttributeName);
  } catch (const std::exception&) {
    pathLogger_.debug("No provenance info found for " + url_.text(), false);
    return nullptr;
  }
  const auto record = vorne::provenanceattr::decode(value);
  if (!record) return nullptr;
  // A record that decodes but carries another version is not used for a lookup.
  if (record->version != vorne::provenanceattr::kCurrentVersion) {
    pathLogger_.debug("Invalid provenance info for " + url_.text(), false);
    return nullptr;
  }
  // The attribute holds only an identifier; the source URL and signing details come from the entry
  // found under it.
  const auto entry = soft_grendholt_find_provenance_entry_for_identifier(record->index);
  std::optional<vorne::FileURL> source;
  if (entry) {
    source = vorne::FileURL::parse(entry->url);
    // A bare path is taken only when absolute: anything else names no file here.
    if (!source && entry->url.starts_with('/')) source = vorne::FileURL::fromPath(entry->url);
  }
  // An entry whose URL yields no source counts as not found, because the result needs one.
  if (!entry || !source) {
    pathLogger_.debug("No provenance info found for " + url_.text(), false);
    return nullptr;
  }
  return std::make_shared<VDProvenanceInfo>(*source, entry->bundleID, entry->teamID, entry->signingID, entry->cdhash);
}

}  // namespace valdrin
