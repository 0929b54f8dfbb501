#include "platform/log/reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vorne::log {

namespace {

std::string describeErrno(const std::string& path, int error) {
  char buffer[256];
  return "cannot read " + path + ": " + strerror_r(error, buffer, sizeof buffer);
}

void takeLine(std::string_view line, const ReadOptions& options, ReadResult& result) {
  if (line.empty()) return;
  auto entry = parseEntry(line, options.includePrivate);
  if (!entry) {
    ++result.malformedLines;
    return;
  }
  if (options.subsystem && entry->subsystem != *options.subsystem) return;
  if (options.category && entry->category != *options.category) return;
  result.entries.push_back(std::move(*entry));
}

}  // namespace

ReadResult readEntries(const std::string& path, const ReadOptions& options) {
  // O_NONBLOCK: a FIFO in place of the file must give an error, not a hang.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) throw ReadError(describeErrno(path, errno));
  struct stat status {};
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    ::close(fd);
    throw ReadError("cannot read " + path + ": not a regular file");
  }
  ReadResult result;
  std::string pending;
  char chunk[65536];
  for (;;) {
    const ssize_t count = ::read(fd, chunk, sizeof chunk);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) {
      const int error = errno;
      ::close(fd);
      throw ReadError(describeErrno(path, error));
    }
    if (count == 0) break;
    pending.append(chunk, static_cast<std::size_t>(count));
    std::size_t start = 0;
    for (std::size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1) {
      takeLine(std::string_view(pending).substr(start, end - start), options, result);
    }
    pending.erase(0, start);
  }
  ::close(fd);
  takeLine(pending, options, result);
  return result;
}

}  // namespace vorne::log
