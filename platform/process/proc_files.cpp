/*
 * Reads the /proc entries of one process and reports failures with the errno a process call would
 * give. readFile and readLink pass their failures through callErrno, which looks at the process's
 * folder again to tell a vanished process from a missing entry. readFileLink and readStat build on
 * them, while parseStat works on text alone. The boot time is the one value kept between calls.
 */
#include "platform/process/proc_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string_view>
#include <vector>

namespace vorne::procfs {

std::string pidPath(pid_t pid, const char* entry) {
  std::string path = "/proc/" + std::to_string(pid);
  if (entry != nullptr) {
    path += '/';
    path += entry;
  }
  return path;
}

int callErrno(pid_t pid, int accessErrno) {
  switch (accessErrno) {
    case EACCES:
    case EPERM:
      return EPERM;
    case ENOENT:
    case ESRCH: {
      struct stat info {};
      if (::stat(pidPath(pid).c_str(), &info) != 0) return ESRCH;
      // ESRCH from the kernel stands even while the folder still exists; the stat decides only
      // what ENOENT means.
      return accessErrno == ESRCH ? ESRCH : ENOENT;
    }
    default:
      return accessErrno;
  }
}

std::optional<std::string> readFile(pid_t pid, const std::string& path, std::size_t maxBytes) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    errno = callErrno(pid, errno);
    return std::nullopt;
  }
  std::string data;
  char chunk[4096];
  // Files under /proc report no useful size, so reading goes on to the end of the file or the
  // limit. Longer content is cut at maxBytes without an error.
  while (data.size() < maxBytes) {
    const ssize_t got = ::read(fd, chunk, std::min(sizeof chunk, maxBytes - data.size()));
    if (got < 0) {
      if (errno == EINTR) continue;
      const int readErrno = errno;
      ::close(fd);
      // A process that exits while its file is read fails the read with ESRCH.
      errno = callErrno(pid, readErrno);
      return std::nullopt;
    }
    if (got == 0) break;
    data.append(chunk, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return data;
}

std::optional<std::string> readLink(pid_t pid, const std::string& path) {
  std::vector<char> target(4096);
  const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
  if (length < 0) {
    errno = callErrno(pid, errno);
    return std::nullopt;
  }
  // readlink writes no terminator, so the returned length alone marks the end.
  return std::string(target.data(), static_cast<std::size_t>(length));
}

std::optional<std::string> readFileLink(pid_t pid, const std::string& path) {
  auto target = readLink(pid, path);
  if (!target) return std::nullopt;
  constexpr std::string_view kDeleted = " (deleted)";
  if (target->ends_with(kDeleted)) {
    struct stat info {};
    // stat follows the link to the open file itself, so the link count is that file's even if
    // another one has since taken its name.
    if (::stat(path.c_str(), &info) == 0 && info.st_nlink == 0) {
      target->resize(target->size() - kDeleted.size());
    }
  }
  return target;
}

std::optional<StatFields> parseStat(const std::string& text) {
  // The command name sits in parentheses and may itself hold ")" and spaces:
  // the fields start after the last ")".
  const auto open = text.find('(');
  const auto close = text.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
  StatFields fields;
  // In "7 (a) b) S 1" the first opening and the last closing parenthesis enclose the name "a) b",
  // and S becomes index 0 of the values.
  fields.comm = text.substr(open + 1, close - open - 1);
  std::istringstream rest(text.substr(close + 1));
  std::vector<std::string> values;
  for (std::string value; rest >> value;) values.push_back(value);
  // state ppid pgrp session tty_nr tpgid flags minflt cminflt majflt cmajflt
  // utime stime cutime cstime priority nice num_threads itrealvalue starttime
  if (values.size() < 20) return std::nullopt;
  char* end = nullptr;
  fields.state = values[0].empty() ? '?' : values[0][0];
  fields.parent = static_cast<pid_t>(std::strtol(values[1].c_str(), &end, 10));
  fields.processGroup = static_cast<pid_t>(std::strtol(values[2].c_str(), &end, 10));
  fields.startTicks = std::strtoull(values[19].c_str(), &end, 10);
  return fields;
}

std::optional<StatFields> readStat(pid_t pid) {
  auto text = readFile(pid, pidPath(pid, "stat"), 4096);
  if (!text) return std::nullopt;
  auto fields = parseStat(*text);
  if (!fields) errno = EINVAL;
  return fields;
}

unsigned long long bootTimeSeconds() {
  // Start times are built on this value and later compared for equality, so one reading serves the
  // whole run; a fresh one could differ after a clock change. Without a btime line the result is
  // 0.
  static const unsigned long long bootTime = [] {
    std::ifstream stat("/proc/stat");
    for (std::string line; std::getline(stat, line);) {
      if (line.starts_with("btime ")) return std::strtoull(line.c_str() + 6, nullptr, 10);
    }
    return 0ULL;
  }();
  return bootTime;
}

}  // namespace vorne::procfs
