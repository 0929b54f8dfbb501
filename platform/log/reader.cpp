#include "platform/log/reader.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <utility>

#include "platform/posix/unique_fd.h"
#include "platform/log/location.h"

namespace vorne::log {

namespace {

std::string describeErrno(const std::string& path, int error) {
  char buffer[256];
  return "cannot read " + path + ": " + strerror_r(error, buffer, sizeof buffer);
}

void takeLine(std::string_view line, const ReadOptions& options, std::optional<uid_t> writer, ReadResult& result) {
  if (line.empty()) return;
  auto entry = parseEntry(line, options.includePrivate);
  if (!entry) {
    ++result.malformedLines;
    return;
  }
  if (options.subsystem && entry->subsystem != *options.subsystem) return;
  if (options.category && entry->category != *options.category) return;
  entry->writerUid = writer;
  result.entries.push_back(std::move(*entry));
}

// The entries of the open file `fd` (named `path` in errors), marked with `writer`.
ReadResult readDescriptor(int fd, const std::string& path, const ReadOptions& options,
                          std::optional<uid_t> writer) {
  ReadResult result;
  std::string pending;
  char chunk[65536];
  for (;;) {
    const ssize_t count = ::read(fd, chunk, sizeof chunk);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) throw ReadError(describeErrno(path, errno));
    if (count == 0) break;
    pending.append(chunk, static_cast<std::size_t>(count));
    std::size_t start = 0;
    for (std::size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1) {
      takeLine(std::string_view(pending).substr(start, end - start), options, writer, result);
    }
    pending.erase(0, start);
  }
  takeLine(pending, options, writer, result);
  return result;
}

ReadResult readFile(const std::string& path, const ReadOptions& options, int extraFlags) {
  // O_NONBLOCK: a FIFO in place of the file must give an error, not a hang.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | extraFlags));
  if (fd.get() < 0) throw ReadError(describeErrno(path, errno));
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
    throw ReadError("cannot read " + path + ": not a regular file");
  }
  return readDescriptor(fd.get(), path, options, std::nullopt);
}

// The log of user `uid` in the users' folder, or nothing when it is not one:
// any user may plant a file, link or FIFO there under any name, so only a
// regular file with one name that `uid` owns counts as that user's log.
std::optional<ReadResult> readUserLog(int users, const std::string& usersPath, const std::string& name, uid_t uid,
                                      const ReadOptions& options) {
  UniqueFd fd(
      ::openat(users, name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY));
  if (fd.get() < 0) return std::nullopt;  // a link, or not this reader's to read
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != uid ||
      status.st_nlink != 1) {
    return std::nullopt;
  }
  try {
    return readDescriptor(fd.get(), usersPath + "/" + name, options, uid);
  } catch (const ReadError&) {
    return std::nullopt;
  }
}

// Every users' log this reader may list and read, in uid order. A reader that
// may not list the folder (anyone but root) gets none.
std::vector<ReadResult> readUserLogs(const internal::LogLocation& location, const ReadOptions& options) {
  const std::string usersPath = location.folder + "/" + internal::kUsersFolderName;
  const int listing = ::open(usersPath.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (listing < 0) return {};
  DIR* folder = ::fdopendir(listing);
  if (!folder) {
    ::close(listing);
    return {};
  }
  std::vector<std::pair<uid_t, std::string>> names;
  while (const dirent* item = ::readdir(folder)) {
    if (auto uid = internal::uidFromUserLogName(item->d_name)) names.emplace_back(*uid, item->d_name);
  }
  std::sort(names.begin(), names.end());
  std::vector<ReadResult> logs;
  for (const auto& [uid, name] : names) {
    if (auto log = readUserLog(::dirfd(folder), usersPath, name, uid, options)) logs.push_back(std::move(*log));
  }
  ::closedir(folder);
  return logs;
}

}  // namespace

ReadResult internal::readLocation(const LogLocation& location, const ReadOptions& options) {
  ReadResult result = readFile(location.folder + "/" + kSystemLogFileName, options, O_NOFOLLOW);
  for (auto& log : readUserLogs(location, options)) {
    result.malformedLines += log.malformedLines;
    std::move(log.entries.begin(), log.entries.end(), std::back_inserter(result.entries));
  }
  // The times this library writes are fixed-width UTC text, so text order is
  // time order (a user who writes other text only misplaces their own lines);
  // entries of one time keep their order, system log first.
  std::stable_sort(result.entries.begin(), result.entries.end(),
                   [](const Entry& a, const Entry& b) { return a.time < b.time; });
  return result;
}

ReadResult readEntries(const std::string& path, const ReadOptions& options) {
  if (path == kSystemLogPath) return internal::readLocation(internal::systemLocation(), options);
  return readFile(path, options, 0);
}

}  // namespace vorne::log
