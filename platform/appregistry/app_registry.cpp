/*
 * Keeps a list of applications and their extensions in one property-list file. Registering scans a
 * bundle on disk into records, drops that application's earlier records from the file's current
 * array, appends the new ones and writes the whole array back. Unregistering does the same without
 * the scan. Folders and files are opened by descriptor and checked on that descriptor, so the
 * object that passed a check is the one then used. Failures travel as RegistryError; the two
 * listing functions turn it into an empty result or a status code.
 */
#include "platform/appregistry/app_registry.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/posix/read_file.h"
#include "platform/posix/unique_fd.h"
#include "platform/values/plist_io.h"

namespace vorne::apps {
namespace {

// Far above any registry or Info.plist; a file past this is not one.
constexpr std::size_t kMaximumRegistrySize = 64 << 20;
// 8 << 20 is 8388608 bytes. An Info.plist that cannot be read within this costs only its own
// extension, which becomes a warning, while the rest of the bundle is still recorded.
constexpr std::size_t kMaximumInfoPlistSize = 8 << 20;

// Takes the error as an argument so that callers pass on the number they saved, not whatever errno
// holds by then.
std::string errnoText(int error) { return std::strerror(error); }

// Null both when the key is missing and when its value is not a string, so callers need one check
// for either. The pointer refers into the record and lasts no longer than it.
const std::string* stringOf(const Value& record, const char* key) {
  const Value* value = record.find(key);
  return value ? value->asString() : nullptr;
}

// A record without a text "Kind" is of no kind, so this is false for it whatever is asked.
bool isKind(const Value& record, const char* kind) {
  const auto* text = stringOf(record, kKindKey);
  return text && *text == kind;
}

// A missing URL, a non-text one and one that FileURL cannot parse all end as nullopt.
std::optional<FileURL> urlOf(const Value& record, const char* key) {
  const auto* text = stringOf(record, key);
  if (!text) return std::nullopt;
  return FileURL::parse(*text);
}

// A bundle's absolute path without "." or ".." and without a trailing "/".
std::string normalisedBundlePath(const std::string& bundlePath) {
  // A relative path would make the recorded URL depend on the caller's working directory, so it is
  // refused; the empty test also guards front().
  if (bundlePath.empty() || bundlePath.front() != '/') {
    throw RegistryError(EINVAL, "not an absolute path: " + bundlePath);
  }
  // Removing records compares URL text, so every spelling of a path must end up the same:
  // "/Applications/./Reader.app/" becomes "/Applications/Reader.app". The trailing "/" must also
  // go because open() with O_NOFOLLOW would still follow a link named with one. The size test
  // keeps "/" itself.
  std::string normal = std::filesystem::path(bundlePath).lexically_normal().string();
  while (normal.size() > 1 && normal.back() == '/') normal.pop_back();
  return normal;
}

// The bundle identifier and extension point of an .appex folder, from
// "Contents/Info.plist", else "Info.plist"; nullopt with a reason when
// neither gives a bundle identifier.
std::optional<std::pair<std::string, std::string>> readExtensionInfo(int appex, std::string& reason) {
  // O_NOFOLLOW here and below keeps the lookup from leaving the .appex folder through a link in
  // the last component of each open.
  UniqueFd contents(::openat(appex, "Contents", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  UniqueFd plist;
  if (contents) plist.reset(::openat(contents.get(), "Info.plist", O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  // Falls back to the flat layout only when the nested file or its folder is absent. errno comes
  // from whichever open failed last: "Contents" itself, or the plist in it. Another failure, such
  // as EACCES, is reported instead of being hidden by a second file.
  if (!plist && (errno == ENOENT || errno == ENOTDIR)) plist.reset(::openat(appex, "Info.plist", O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!plist) {
    reason = "no readable Info.plist (" + errnoText(errno) + ")";
    return std::nullopt;
  }
  std::string bytes;
  if (const int error = vorne::readRegularFile(plist.get(), kMaximumInfoPlistSize, bytes); error != 0) {
    reason = "Info.plist cannot be read (" + errnoText(error) + ")";
    return std::nullopt;
  }
  Value info;
  try {
    info = readPropertyList(bytes);
  } catch (const PropertyListError& error) {
    reason = std::string("Info.plist is not a property list (") + error.what() + ")";
    return std::nullopt;
  }
  const auto* identifier = stringOf(info, "CFBundleIdentifier");
  if (!identifier) {
    reason = "Info.plist names no bundle identifier";
    return std::nullopt;
  }
  std::string point;
  // The extension point is optional: without it the record carries an empty string and the
  // extension is still registered.
  if (const Value* extension = info.find("NSExtension")) {
    if (const auto* text = stringOf(*extension, "NSExtensionPointIdentifier")) point = *text;
  }
  return std::make_pair(*identifier, point);
}

// Opens every folder from "/" to `folder`, making the missing ones (root,
// 0755); a link on the way, or a folder someone else owns or may write,
// is refused.
UniqueFd openRegistryFolder(const std::filesystem::path& folder) {
  // Each step opens one name relative to the folder just checked, so renaming a parent meanwhile
  // cannot redirect the walk. For "/var/db/vorne" it opens and checks "var", then "db", then
  // "vorne".
  UniqueFd current(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!current) throw RegistryError(errno, "cannot open /: " + errnoText(errno));
  for (const auto& part : folder.relative_path()) {
    const std::string name = part.string();
    if (name.empty()) continue;
    // EEXIST is the usual case and says nothing about what exists there; the open below refuses a
    // link or a plain file.
    if (::mkdirat(current.get(), name.c_str(), 0755) != 0 && errno != EEXIST) {
      throw RegistryError(errno, "cannot make " + folder.string() + ": " + errnoText(errno));
    }
    UniqueFd next(::openat(current.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next) throw RegistryError(errno, "cannot open " + folder.string() + ": " + errnoText(errno));
    struct stat info {};
    // Whoever can write a folder on the way could swap what lies beneath it, so every folder
    // walked through must pass, not just the last.
    if (::fstat(next.get(), &info) != 0 || info.st_uid != 0 || (info.st_mode & (S_IWGRP | S_IWOTH))) {
      throw RegistryError(kStatusUntrustedRegistry, folder.string() + " is not a folder of root's alone");
    }
    current = std::move(next);
  }
  return current;
}

}  // namespace

Array readRecords(const std::string& path) {
  // O_NONBLOCK keeps the open from hanging if a FIFO sits at this path; the S_ISREG check then
  // refuses it.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) {
    // No file means nothing registered yet, which lets the first registration start from an empty
    // array.
    if (errno == ENOENT) return {};
    if (errno == ELOOP) throw RegistryError(kStatusUntrustedRegistry, path + " is a symbolic link");
    throw RegistryError(errno, "cannot open " + path + ": " + errnoText(errno));
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) throw RegistryError(errno, "cannot read " + path + ": " + errnoText(errno));
  // Checked before any byte is parsed, and on the open descriptor, so replacing the path
  // afterwards does not change what is read.
  if (!S_ISREG(info.st_mode) || info.st_uid != 0 || (info.st_mode & (S_IWGRP | S_IWOTH))) {
    throw RegistryError(kStatusUntrustedRegistry, path + " is not a regular file of root's alone");
  }
  std::string bytes;
  if (const int error = vorne::readRegularFile(fd.get(), kMaximumRegistrySize, bytes); error != 0) {
    // The size limit counts as a corrupt registry, while other read errors keep their errno.
    if (error == EFBIG) throw RegistryError(kStatusCorruptRegistry, path + " is too large for a registry");
    throw RegistryError(error, "cannot read " + path + ": " + errnoText(error));
  }
  Value root;
  try {
    root = readPropertyList(bytes);
  } catch (const PropertyListError&) {
    throw RegistryError(kStatusCorruptRegistry, path + " is not a property list");
  }
  const auto* records = root.asArray();
  if (!records) throw RegistryError(kStatusCorruptRegistry, path + " does not hold an array of records");
  return *records;
}

void writeRecords(const Array& records, const std::string& path) {
  const std::filesystem::path target(path);
  UniqueFd folder = openRegistryFolder(target.parent_path());
  const std::string name = target.filename().string();
  static std::atomic<unsigned> counter{0};
  // The process id separates processes and the counter separates calls within one, giving names
  // such as ".ApplicationRegistry.plist.812.0". It lies in the target's folder because a rename is
  // atomic only within one file system.
  const std::string temporary = "." + name + "." + std::to_string(::getpid()) + "." + std::to_string(counter++);
  const std::string text = writeXmlPropertyList(Value(records));
  UniqueFd file(::openat(folder.get(), temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!file) throw RegistryError(errno, "cannot write " + path + ": " + errnoText(errno));
  std::size_t written = 0;
  int error = 0;
  // write() may take only part of the text, so the loop continues from what was accepted; an
  // interrupted call is simply repeated.
  while (written < text.size()) {
    const ssize_t put = ::write(file.get(), text.data() + written, text.size() - written);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) {
      error = errno;
      break;
    }
    written += static_cast<std::size_t>(put);
  }
  // The mode given to openat is cut by the umask, so it is set again here. The data is synced
  // before the rename, so that a crash cannot leave the final name pointing at unwritten contents.
  if (error == 0 && (::fchmod(file.get(), 0644) != 0 || ::fsync(file.get()) != 0)) error = errno;
  if (error == 0 && ::renameat(folder.get(), temporary.c_str(), folder.get(), name.c_str()) != 0) error = errno;
  // One exit for every failure after the temporary file was made: it is removed, and the earlier
  // registry stays in place unless the rename had succeeded.
  if (error != 0) {
    ::unlinkat(folder.get(), temporary.c_str(), 0);
    throw RegistryError(error, "cannot write " + path + ": " + errnoText(error));
  }
  // The rename itself reaches the disk with the folder.
  ::fsync(folder.get());
}

std::vector<std::optional<AppExtensionRecord>> enumerateAppExtensionRecords(unsigned /*options*/,
                                                                            const std::string& path) {
  Array records;
  try {
    records = readRecords(path);
  } catch (const RegistryError&) {
    // Every failure looks like an empty registry here; copyApplicationURLs is the one that reports
    // the status.
    return {};
  }
  std::vector<std::optional<AppExtensionRecord>> objects;
  objects.reserve(records.size());
  for (const auto& record : records) {
    // Applications are not part of this enumeration; anything else is handed out.
    if (isKind(record, kApplicationKind)) continue;
    const auto url = urlOf(record, kURLKey);
    const auto* identifier = stringOf(record, kBundleIdentifierKey);
    if (isKind(record, kAppExtensionKind) && url && identifier) {
      objects.push_back(AppExtensionRecord{*url, *identifier});
    } else {
      // The placeholder keeps the object's place in the order, so callers must test each element
      // before using it.
      objects.push_back(std::nullopt);
    }
  }
  return objects;
}

int copyApplicationURLs(std::vector<std::optional<FileURL>>& urls, const std::string& path) {
  Array records;
  try {
    records = readRecords(path);
  } catch (const RegistryError& error) {
    // Returns before urls is touched, so on failure the caller's vector keeps its earlier
    // contents.
    return error.status();
  }
  urls.clear();
  for (const auto& record : records) {
    if (isKind(record, kApplicationKind)) urls.push_back(urlOf(record, kURLKey));
  }
  return 0;
}

std::string statusMessage(int status) {
  // The two registry codes are not errno values, so strerror must not be asked about them.
  switch (status) {
    case kStatusCorruptRegistry: return "The application registry is corrupt";
    case kStatusUntrustedRegistry: return "The application registry is not owned by root alone";
    default: return errnoText(status);
  }
}

Array recordsForApplication(const std::string& bundlePath, std::vector<std::string>& warnings) {
  const std::string bundle = normalisedBundlePath(bundlePath);
  UniqueFd bundleFd(::open(bundle.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!bundleFd) throw RegistryError(errno, bundle + " is not a folder: " + errnoText(errno));
  const FileURL appURL(bundle, true);
  // The application's own record goes first; registerApplication relies on that when it takes the
  // URL from front().
  Array records{Dictionary{{kKindKey, kApplicationKind}, {kURLKey, appURL.text()}}};

  UniqueFd contents(::openat(bundleFd.get(), "Contents", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  UniqueFd plugIns;
  if (contents) plugIns.reset(::openat(contents.get(), "PlugIns", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  // A bundle without a plug-in folder is an ordinary application, so this adds no warning.
  if (!plugIns) return records;
  // closedir() closes the descriptor it was given, so the listing gets a duplicate and plugIns
  // stays open for the openat calls below.
  DIR* listing = ::fdopendir(::dup(plugIns.get()));
  if (listing == nullptr) return records;
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string name = entry->d_name;
    // ".appex" is six characters, so the size test leaves out a folder with nothing before the
    // suffix. The match is case-sensitive.
    if (name.size() > 6 && name.ends_with(".appex")) names.push_back(name);
  }
  ::closedir(listing);
  // readdir() promises no order; sorting makes the same bundle give the same records each time.
  std::sort(names.begin(), names.end());
  for (const auto& name : names) {
    UniqueFd appex(::openat(plugIns.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    // A link or plain file with the right suffix ends here and is passed over without a warning.
    if (!appex) continue;
    std::string reason;
    const auto info = readExtensionInfo(appex.get(), reason);
    if (!info) {
      warnings.push_back(name + ": " + reason);
      continue;
    }
    const FileURL url = appURL.appendingPathComponent("Contents", true)
                            .appendingPathComponent("PlugIns", true)
                            .appendingPathComponent(name, true);
    records.push_back(Dictionary{{kKindKey, kAppExtensionKind},
                                 {kURLKey, url.text()},
                                 {kBundleIdentifierKey, info->first},
                                 {kExtensionPointKey, info->second},
                                 {kApplicationKey, appURL.text()}});
  }
  return records;
}

namespace {

// Whether the record belongs to the application with this URL text.
bool belongsTo(const Value& record, const std::string& appURL) {
  // An application matches by its own URL and an extension by the URL of the application holding
  // it, so one text finds the whole group. Records that match neither are kept.
  const auto* url = stringOf(record, kURLKey);
  const auto* application = stringOf(record, kApplicationKey);
  return (url && *url == appURL) || (application && *application == appURL);
}

Array withoutApplication(Array records, const std::string& appURL) {
  records.erase(std::remove_if(records.begin(), records.end(),
                               [&](const Value& record) { return belongsTo(record, appURL); }),
                records.end());
  return records;
}

}  // namespace

// The bundle is scanned before the registry is read, so a bad path throws with the file unchanged.
// The new records go at the end, which means that registering again moves an application behind
// the others.
Array registerApplication(const std::string& bundlePath, std::vector<std::string>& warnings, const std::string& path) {
  const Array added = recordsForApplication(bundlePath, warnings);
  const std::string appURL = *stringOf(added.front(), kURLKey);
  Array records = withoutApplication(readRecords(path), appURL);
  records.insert(records.end(), added.begin(), added.end());
  writeRecords(records, path);
  return records;
}

// Works from the path alone and never opens the bundle, so an application already deleted from
// disk can still be unregistered. The file is rewritten even when nothing matched.
Array unregisterApplication(const std::string& bundlePath, const std::string& path) {
  const std::string appURL = FileURL(normalisedBundlePath(bundlePath), true).text();
  Array records = withoutApplication(readRecords(path), appURL);
  writeRecords(records, path);
  return records;
}

}  // namespace vorne::apps
