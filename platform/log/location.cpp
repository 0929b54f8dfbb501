#include "platform/log/location.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>

#include "platform/posix/unique_fd.h"
#include "platform/log/log.h"

namespace vorne::log::internal {

namespace {

constexpr mode_t kFolderMode = 0755;
// Sticky and without read for others: a user may create their own file but
// neither see which users log nor remove or rename another user's file.
constexpr mode_t kUsersFolderMode = 01733;
// The system log keeps private text in the clear, so only root reads it; a
// user's log is that user's alone.
constexpr mode_t kSystemFileMode = 0640;
constexpr mode_t kUserFileMode = 0600;
// Segments hold the same text as their log, private text in the clear.
constexpr mode_t kSegmentFolderMode = 0700;

// Made by root writers whenever it is missing, also in a log folder made before
// users had logs of their own. Only root can change the log folder, so the
// folder just made is the one opened.
void makeUsersFolder(int folder) {
  if (::mkdirat(folder, kUsersFolderName, kUsersFolderMode) != 0) return;
  UniqueFd users(::openat(folder, kUsersFolderName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  // The process's umask must not narrow the mode users rely on.
  if (users.get() >= 0) ::fchmod(users.get(), kUsersFolderMode);
}

// Opens `name` inside `folder` for appending, creating it with `mode`. The file
// is never followed through a symbolic link and must be a regular file
// (O_NONBLOCK keeps a planted FIFO from blocking the writer). In the users'
// folder anyone may plant a file, so there it must also belong to `owner` and
// have no other name: a hard link planted under the writer's name must not
// make the writer append to some other file it owns.
int openInFolderForAppend(int folder, const std::string& name, mode_t mode, std::optional<uid_t> owner) {
  // Read as well: a fold cut short looks in the log for what already reached it.
  constexpr int flags = O_RDWR | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
  int fd = ::openat(folder, name.c_str(), flags | O_CREAT | O_EXCL, mode);
  if (fd >= 0) {
    ::fchmod(fd, mode);
  } else if (errno == EEXIST) {
    fd = ::openat(folder, name.c_str(), flags);
  }
  if (fd < 0) return -1;
  struct stat status {};
  const bool usable = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) &&
                      (!owner || (status.st_uid == *owner && status.st_nlink == 1));
  if (!usable) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

LogLocation systemLocation() {
  const std::string path = kSystemLogPath;
  return {path.substr(0, path.rfind('/'))};
}

std::string userFileName(uid_t uid, std::string_view userSuffix) {
  return std::to_string(uid) + std::string(userSuffix);
}

std::string userLogName(uid_t uid) { return userFileName(uid, kUserLogSuffix); }

std::optional<uid_t> uidFromUserSegmentFolderName(std::string_view name) {
  if (!name.ends_with(kSegmentFolderSuffix)) return std::nullopt;
  name.remove_suffix(std::string_view(kSegmentFolderSuffix).size());
  return uidFromUserLogName(name);
}

std::optional<uid_t> uidFromUserLogName(std::string_view name) { return uidFromUserFileName(name, kUserLogSuffix); }

std::optional<uid_t> uidFromUserFileName(std::string_view name, std::string_view userSuffix) {
  if (!name.ends_with(userSuffix)) return std::nullopt;
  const std::string_view digits = name.substr(0, name.size() - userSuffix.size());
  if (digits.empty() || digits.front() < '1' || digits.front() > '9') return std::nullopt;
  uid_t uid = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), uid);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return uid;
}

UniqueFd openUserFileForReading(int users, const std::string& name, uid_t uid) {
  UniqueFd fd(::openat(users, name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY));
  if (!fd) return {};  // a link, or not this reader's to read
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != uid ||
      status.st_nlink != 1) {
    return {};
  }
  return fd;
}

std::vector<std::string> namesIn(int fd) {
  std::vector<std::string> names;
  const int listing = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return names;
  DIR* folder = ::fdopendir(listing);
  if (!folder) {
    ::close(listing);
    return names;
  }
  while (const dirent* item = ::readdir(folder)) names.emplace_back(item->d_name);
  ::closedir(folder);
  std::sort(names.begin(), names.end());
  return names;
}

// The segment folder `name` inside `parent`, made by `writer` when missing;
// invalid unless it is a folder of `writer`'s that nobody else may enter (a
// folder planted under that name is passed over: the writer then appends each
// entry to its log instead).
UniqueFd openSegmentFolder(int parent, const std::string& name, uid_t writer) {
  struct stat status {};
  if (::mkdirat(parent, name.c_str(), kSegmentFolderMode) == 0) {
    // The umask must not narrow the mode, and a folder the umask left closed
    // to its owner cannot be opened to fchmod it: its mode is set through the
    // descriptor's /proc name, once the descriptor shows it is the folder just made.
    UniqueFd made(::openat(parent, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (made && ::fstat(made.get(), &status) == 0 && status.st_uid == writer) {
      ::chmod(("/proc/self/fd/" + std::to_string(made.get())).c_str(), kSegmentFolderMode);
    }
  }
  UniqueFd folder(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder) return {};
  if (::fstat(folder.get(), &status) != 0 || status.st_uid != writer || (status.st_mode & 077) != 0) return {};
  return folder;
}

WriterFile openWriterFile(const LogLocation& location, uid_t writer, std::string_view systemName,
                          std::string_view userSuffix) {
  const bool root = writer == 0;
  const bool madeFolder = root && ::mkdir(location.folder.c_str(), kFolderMode) == 0;
  UniqueFd folder(::open(location.folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder) return {};
  // The process's umask must not narrow the modes other readers rely on.
  if (madeFolder) ::fchmod(folder.get(), kFolderMode);
  WriterFile opened;
  if (root) {
    makeUsersFolder(folder.get());
    opened.name = systemName;
    opened.file.reset(openInFolderForAppend(folder.get(), opened.name, kSystemFileMode, std::nullopt));
    opened.parent = std::move(folder);
    return opened;
  }
  // O_PATH: the users' folder lets others search it, not read it.
  UniqueFd users(::openat(folder.get(), kUsersFolderName, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!users) return {};  // no users' folder yet: the entry is lost
  opened.name = userFileName(writer, userSuffix);
  opened.file.reset(openInFolderForAppend(users.get(), opened.name, kUserFileMode, writer));
  opened.parent = std::move(users);
  return opened;
}

Destination openDestination(const LogLocation& location, uid_t writer) {
  WriterFile opened = openWriterFile(location, writer, kSystemLogFileName, kUserLogSuffix);
  if (!opened.file) return {};
  Destination destination;
  destination.mainLog = std::move(opened.file);
  destination.segments = openSegmentFolder(opened.parent.get(), opened.name + kSegmentFolderSuffix, writer);
  destination.segmentOwner = writer;
  return destination;
}

Destination openFileDestination(const std::string& path, uid_t writer) {
  const auto slash = path.rfind('/');
  const std::string folderPath = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  UniqueFd folder(::open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder) return {};
  Destination destination;
  destination.mainLog.reset(openInFolderForAppend(folder.get(), name, kSystemFileMode, std::nullopt));
  if (!destination.mainLog) return {};
  destination.segments = openSegmentFolder(folder.get(), name + kSegmentFolderSuffix, writer);
  return destination;
}

}  // namespace vorne::log::internal
