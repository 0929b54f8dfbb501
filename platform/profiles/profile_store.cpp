/*
 * Lists, removes and installs configuration profiles, each stored as <identifier>.plist in the
 * device folder or in the calling user's own. All three operations choose the folder with
 * folderFor, check it with openFolder, and then work relative to that open descriptor.
 * parseProfile decides what counts as a profile, both when listing and when installing. A device
 * profile installed by device management has a second file beside it as a mark. Each operation
 * clears the caller's error first and sets it on failure, except that listing a folder that does
 * not exist returns nothing and leaves the error unset.
 */
#include "platform/profiles/profile_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/facts/accounts.h"
#include "platform/log/log.h"
#include "platform/posix/unique_fd.h"
#include "platform/values/plist_io.h"

namespace vorne::profiles {
namespace {

// The listing code cuts this suffix off with a literal 6, its length, so the two must change
// together.
constexpr const char* kSuffix = ".plist";
// A profile larger than this is no profile the service reads.
constexpr off_t kMaxProfileSize = 1 << 20;

const log::Log& storeLog() {
  static const log::Log handle("com.orvel.profiles", "store");
  return handle;
}

ProfileError errnoError(int number, const std::string& what) {
  return {number, what + ": " + std::strerror(number)};
}

struct Folder {
  std::string path;
  bool device;
};

// The device folder needs no lookup. For a user, the effective user ID selects the account, and a
// lookup that throws counts the same as an account without a home: ENOENT.
std::optional<Folder> folderFor(bool device, std::optional<ProfileError>& error) {
  if (device) return Folder{kDeviceProfilesFolder, true};
  try {
    if (auto account = vorne::userWithID(::geteuid()); account && !account->home.empty())
      return Folder{userProfilesFolder(account->home), false};
  } catch (const std::exception&) {
  }
  error = ProfileError{ENOENT, "The calling user has no home folder"};
  return std::nullopt;
}

// The device folder belongs to root and nobody else may write it; a user's
// folder belongs to that user (or root) and others may not write it. Links
// are never followed.
vorne::UniqueFd openFolder(const Folder& folder, std::optional<ProfileError>& error) {
  vorne::UniqueFd fd(::open(folder.path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) {
    // A missing folder gives an empty descriptor with no error set, and each caller decides what
    // that means: removeProfile reports that no such profile is installed, installProfile reports
    // a failure.
    if (errno != ENOENT) error = errnoError(errno, "Cannot open " + folder.path);
    return fd;
  }
  struct stat status {};
  // The check reads the open descriptor, so it holds for the very folder the caller goes on to
  // use. Group write is refused for the device folder only: mode 0775 fails there but passes for a
  // user's folder.
  const bool trusted = ::fstat(fd.get(), &status) == 0 &&
                       (folder.device ? status.st_uid == 0 && (status.st_mode & (S_IWGRP | S_IWOTH)) == 0
                                      : (status.st_uid == ::geteuid() || status.st_uid == 0) &&
                                            (status.st_mode & S_IWOTH) == 0);
  if (!trusted) {
    error = ProfileError{EPERM, "The profile folder " + folder.path + " is not owned as it must be"};
    return vorne::UniqueFd();
  }
  return fd;
}

std::optional<vorne::Data> readProfileFile(int folder, const std::string& name, std::string& why) {
  // O_NONBLOCK keeps the open from hanging on a FIFO put in the folder; the file type can be
  // checked only once the descriptor exists.
  vorne::UniqueFd fd(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat status {};
  if (!fd || ::fstat(fd.get(), &status) != 0) {
    why = std::strerror(errno);
    return std::nullopt;
  }
  // The size is checked before the buffer is allocated, so one file costs at most 1 MiB of memory.
  // A file of exactly 1048576 bytes is accepted.
  if (!S_ISREG(status.st_mode) || status.st_size > kMaxProfileSize) {
    why = "not a regular file of at most 1 MiB";
    return std::nullopt;
  }
  vorne::Data bytes(static_cast<std::size_t>(status.st_size));
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t count = ::read(fd.get(), bytes.data() + done, bytes.size() - done);
    if (count <= 0) break;
    done += static_cast<std::size_t>(count);
  }
  // If the file shrank after fstat, the buffer is cut to the bytes that were read.
  bytes.resize(done);
  return bytes;
}

}  // namespace

// A result always holds a valid identifier string under kIdentifierKey. The callers below rely on
// that and dereference it without another check.
std::optional<vorne::Dictionary> parseProfile(const vorne::Data& bytes, std::string& why) {
  try {
    vorne::Value plist = readPropertyList(std::span<const std::uint8_t>(bytes));
    const vorne::Dictionary* dictionary = plist.asDictionary();
    const vorne::Value* identifier = plist.find(kIdentifierKey);
    if (!dictionary || !identifier || !identifier->asString() || !isValidIdentifier(*identifier->asString())) {
      why = "no dictionary with a valid " + std::string(kIdentifierKey);
      return std::nullopt;
    }
    return *dictionary;
  } catch (const PropertyListError& failure) {
    why = failure.what();
    return std::nullopt;
  }
}

namespace {

// The mark is a regular file of the device folder; a link is no mark.
bool hasManagedMark(int folder, const std::string& identifier) {
  struct stat status {};
  // AT_SYMLINK_NOFOLLOW makes the call describe a link itself, which then fails the regular-file
  // test.
  return ::fstatat(folder, (identifier + kManagedMarkSuffix).c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISREG(status.st_mode);
}

// An empty list means the folder exists but holds no usable profile; nullopt means the folder
// could not be used or is absent. One bad file is logged and skipped, so it does not hide the
// others.
std::optional<std::vector<Profile>> copyProfiles(bool device, std::optional<ProfileError>& error) {
  error.reset();
  const auto folder = folderFor(device, error);
  if (!folder) return std::nullopt;
  vorne::UniqueFd fd = openFolder(*folder, error);
  if (!fd) return std::nullopt;
  std::vector<std::string> names;
  {
    // closedir also closes the descriptor it was given. The listing gets a duplicate because fd is
    // still needed to open the files.
    DIR* listing = ::fdopendir(::dup(fd.get()));
    if (!listing) {
      error = errnoError(errno, "Cannot list " + folder->path);
      return std::nullopt;
    }
    while (const dirent* entry = ::readdir(listing)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(listing);
  }
  // readdir promises no order; sorting makes the result the same from call to call.
  std::sort(names.begin(), names.end());
  std::vector<Profile> profiles;
  for (const std::string& name : names) {
    if (device && name.ends_with(kManagedMarkSuffix)) continue;
    std::string why;
    // "com.example.vpn.plist" is tested as "com.example.vpn". The suffix test comes first, so the
    // subtraction cannot go below zero.
    const bool named = name.ends_with(kSuffix) && isValidIdentifier(name.substr(0, name.size() - 6));
    std::optional<vorne::Dictionary> plist;
    if (!named) {
      why = "not named <identifier>.plist";
    } else if (auto bytes = readProfileFile(fd.get(), name, why)) {
      plist = parseProfile(*bytes, why);
      // removeProfile finds a profile by file name alone, so a file whose content names another
      // identifier could not be removed under the identifier it shows.
      if (plist && *plist->at(kIdentifierKey).asString() + kSuffix != name) {
        why = "its identifier does not match its file name";
        plist.reset();
      }
    }
    if (!plist) {
      storeLog().write(log::Type::Error, "Skipping " + folder->path + "/" + name + ": " + why, log::Privacy::Private);
      continue;
    }
    profiles.emplace_back(std::move(*plist), device, device && hasManagedMark(fd.get(), name.substr(0, name.size() - 6)));
  }
  return profiles;
}

bool removeProfile(bool device, const std::string& identifier, std::optional<ProfileError>& error) {
  error.reset();
  // A valid identifier has no slash, so the unlinkat below cannot reach outside the folder.
  if (!isValidIdentifier(identifier)) {
    error = ProfileError{ENOENT, "No profile with the identifier " + identifier + " is installed"};
    return false;
  }
  const auto folder = folderFor(device, error);
  if (!folder) return false;
  vorne::UniqueFd fd = openFolder(*folder, error);
  if (!fd) {
    if (!error) error = ProfileError{ENOENT, "No profile with the identifier " + identifier + " is installed"};
    return false;
  }
  if (::unlinkat(fd.get(), (identifier + kSuffix).c_str(), 0) != 0) {
    error = errno == ENOENT ? ProfileError{ENOENT, "No profile with the identifier " + identifier + " is installed"}
                            : errnoError(errno, "Cannot remove the profile " + identifier);
    return false;
  }
  // The result is ignored, since a profile without a mark is normal.
  if (device) ::unlinkat(fd.get(), (identifier + kManagedMarkSuffix).c_str(), 0);
  return true;
}

}  // namespace

std::string userProfilesFolder(const std::string& home) { return home + "/Library/ConfigurationProfiles"; }

std::string ProfileError::description() const { return "ProfileError(" + std::to_string(code) + "): " + text; }

// Allows 1 to 200 ASCII letters, digits, dots, underscores and hyphens, with no dot in front. The
// longest temporary name built from one is 1 + 200 + 6 + 4 = 211 bytes, below Linux's usual limit
// of 255.
bool isValidIdentifier(const std::string& identifier) {
  if (identifier.empty() || identifier.size() > 200 || identifier.front() == '.') return false;
  return std::all_of(identifier.begin(), identifier.end(), [](unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-';
  });
}

std::string Profile::identifier() const {
  auto found = plist_.find(kIdentifierKey);
  return found != plist_.end() && found->second.asString() ? *found->second.asString() : std::string();
}

// A value of the wrong type is treated like a missing one.
std::optional<std::string> Profile::displayName() const {
  auto found = plist_.find(kDisplayNameKey);
  if (found == plist_.end() || !found->second.asString()) return std::nullopt;
  return *found->second.asString();
}

std::optional<vorne::Array> Profile::payloadItems() const {
  auto found = plist_.find(kContentKey);
  if (found == plist_.end() || !found->second.asArray()) return std::nullopt;
  return *found->second.asArray();
}

std::string Profile::description() const {
  return "ConfigurationProfile(" + identifier() + ", " + (system_ ? "device" : "user") + ")";
}

std::optional<std::vector<Profile>> copyDeviceProfiles(std::optional<ProfileError>& error) {
  return copyProfiles(true, error);
}

std::optional<std::vector<Profile>> copyUserProfiles(std::optional<ProfileError>& error) {
  return copyProfiles(false, error);
}

bool removeDeviceProfile(const std::string& identifier, std::optional<ProfileError>& error) {
  return removeProfile(true, identifier, error);
}

bool removeUserProfile(const std::string& identifier, std::optional<ProfileError>& error) {
  return removeProfile(false, identifier, error);
}

// Checks the arguments and the content before touching the disk. The profile is then written under
// a temporary name and renamed into place, and the mark is handled last.
bool installProfile(const vorne::Data& bytes, bool device, std::optional<ProfileError>& error, bool managed) {
  error.reset();
  if (managed && !device) {
    error = ProfileError{EINVAL, "Only device profiles are installed by device management"};
    return false;
  }
  std::string why;
  const auto plist = parseProfile(bytes, why);
  if (!plist) {
    error = ProfileError{EINVAL, "Not a configuration profile: " + why};
    return false;
  }
  if (device && ::geteuid() != 0) {
    error = ProfileError{EPERM, "Device profiles are installed by root only"};
    return false;
  }
  const auto folder = folderFor(device, error);
  if (!folder) return false;
  // Made on first use: the device folder with its missing parents (root's,
  // under /var), a user's folder inside the existing Library of the home.
  if (device) {
    // Tries each parent from the root down: for /var/a/b that is /, /var and /var/a. The results
    // are ignored because most already exist; a parent that is really missing makes the mkdir
    // below fail.
    std::filesystem::path partial;
    for (const auto& component : std::filesystem::path(folder->path).parent_path()) {
      partial /= component;
      ::mkdir(partial.c_str(), 0755);
    }
  }
  // EEXIST is accepted whatever stands there, because openFolder then checks that it is a
  // directory with the right owner and mode.
  if (::mkdir(folder->path.c_str(), device ? 0755 : 0700) != 0 && errno != EEXIST) {
    error = errnoError(errno, "Cannot make " + folder->path);
    return false;
  }
  vorne::UniqueFd fd = openFolder(*folder, error);
  if (!fd) {
    if (!error) error = errnoError(ENOENT, "Cannot open " + folder->path);
    return false;
  }
  const std::string name = *plist->at(kIdentifierKey).asString() + kSuffix;
  // The leading dot and the .new ending keep a leftover temporary file from being listed as a
  // profile.
  const std::string temporary = "." + name + ".new";
  ::unlinkat(fd.get(), temporary.c_str(), 0);
  // O_EXCL demands a new file, which is why a leftover of the same name is removed just before.
  vorne::UniqueFd file(::openat(fd.get(), temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                device ? 0644 : 0600));
  bool written = static_cast<bool>(file);
  for (std::size_t done = 0; written && done < bytes.size();) {
    // write may take only part of the bytes, so the loop continues from where it stopped.
    const ssize_t count = ::write(file.get(), bytes.data() + done, bytes.size() - done);
    written = count > 0;
    if (written) done += static_cast<std::size_t>(count);
  }
  // The order matters: the data is flushed before the rename gives it the final name, and the
  // rename replaces an older profile in one step, so readers see either the old file or the new
  // one.
  if (!written || ::fsync(file.get()) != 0 || ::renameat(fd.get(), temporary.c_str(), fd.get(), name.c_str()) != 0) {
    error = errnoError(errno, "Cannot install the profile " + name);
    ::unlinkat(fd.get(), temporary.c_str(), 0);
    return false;
  }
  if (device) {
    // The old mark is removed on every device install, so putting an unmanaged profile over a
    // managed one does not leave it marked.
    const std::string mark = *plist->at(kIdentifierKey).asString() + kManagedMarkSuffix;
    ::unlinkat(fd.get(), mark.c_str(), 0);
    if (managed) {
      vorne::UniqueFd marked(::openat(fd.get(), mark.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
      if (!marked) {
        error = errnoError(errno, "Cannot mark the profile " + name + " as managed");
        return false;
      }
    }
  }
  return true;
}

}  // namespace vorne::profiles
