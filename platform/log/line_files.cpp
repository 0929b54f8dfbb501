#include "platform/log/line_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/log/reader.h"

namespace vorne::log::internal {

namespace {

std::string describeErrno(const std::string& path, int error) {
  char buffer[256];
  return "cannot read " + path + ": " + strerror_r(error, buffer, sizeof buffer);
}

void readFile(const std::string& path, int extraFlags, const TakeLine& take) {
  // O_NONBLOCK: a FIFO in place of the file must give an error, not a hang.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | extraFlags));
  if (!fd) throw ReadError(describeErrno(path, errno));
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
    throw ReadError("cannot read " + path + ": not a regular file");
  }
  forEachLine(fd.get(), path, [&](std::string_view line) { take(line, std::nullopt); });
}

// Every users' file this reader may list and read, in uid order. A reader
// that may not list the folder (anyone but root) gets none.
void readUserFiles(const LogLocation& location, std::string_view userSuffix, const TakeLine& take) {
  const std::string usersPath = location.folder + "/" + kUsersFolderName;
  UniqueFd users(::open(usersPath.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!users) return;
  std::vector<std::pair<uid_t, std::string>> files;
  for (const auto& fileName : namesIn(users.get())) {
    if (auto uid = uidFromUserFileName(fileName, userSuffix)) files.emplace_back(*uid, fileName);
  }
  std::sort(files.begin(), files.end());
  for (const auto& [uid, fileName] : files) {
    const UniqueFd fd = openUserFileForReading(users.get(), fileName, uid);
    if (!fd) continue;
    try {
      forEachLine(fd.get(), usersPath + "/" + fileName, [&, owner = uid](std::string_view line) { take(line, owner); });
    } catch (const ReadError&) {
    }
  }
}

}  // namespace

void writeWholeLine(int fd, std::string line) {
  line += '\n';
  ssize_t written;
  do {
    written = ::write(fd, line.data(), line.size());
  } while (written < 0 && errno == EINTR);
}

void appendLine(const LogLocation& location, const LineFiles& files, std::string line) noexcept {
  const int savedErrno = errno;
  try {
    const WriterFile file = openWriterFile(location, ::geteuid(), files.systemName, files.userSuffix);
    if (file.file) writeWholeLine(file.file.get(), std::move(line));
  } catch (...) {
    // Out of memory while opening: the line is lost, the caller goes on.
  }
  errno = savedErrno;
}

UniqueFd openTestFile(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0640));
  struct stat status {};
  if (!fd || ::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) return {};
  return fd;
}

void appendLineToFile(const std::string& path, std::string line) noexcept {
  const int savedErrno = errno;
  try {
    const UniqueFd fd = openTestFile(path);
    if (fd) writeWholeLine(fd.get(), std::move(line));
  } catch (...) {
  }
  errno = savedErrno;
}

void forEachLineIn(const LogLocation& location, const LineFiles& files, const TakeLine& take) {
  readFile(location.folder + "/" + std::string(files.systemName), O_NOFOLLOW, take);
  readUserFiles(location, files.userSuffix, take);
}

void forEachLineOfFile(const std::string& path, const TakeLine& take) { readFile(path, 0, take); }

}  // namespace vorne::log::internal
