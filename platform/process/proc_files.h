#pragma once
// Reading one process's entries under /proc with the kernel call's errno.

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>

namespace vorne::procfs {

// "/proc/<pid>" or "/proc/<pid>/<entry>".
std::string pidPath(pid_t pid, const char* entry = nullptr);

// Turns the errno of a failed /proc access into the kernel call's errno:
// EACCES becomes EPERM; ENOENT and ESRCH become ESRCH when the process is
// gone, and stay ENOENT when only the entry is missing (a kernel thread has
// no executable).
int callErrno(pid_t pid, int accessErrno);

// The whole file (at most maxBytes), or nullopt with errno set as callErrno.
std::optional<std::string> readFile(pid_t pid, const std::string& path, std::size_t maxBytes);

// The link's target, or nullopt with errno set as callErrno.
std::optional<std::string> readLink(pid_t pid, const std::string& path);

// The target of a link to a file the process holds, with the " (deleted)"
// the kernel appends to a removed file taken off, so the path reads as it
// did when opened. A name that really ends in " (deleted)" keeps it: the
// suffix goes only when the file has no links left.
std::optional<std::string> readFileLink(pid_t pid, const std::string& path);

// The fields of /proc/<pid>/stat after the command name: index 0 is the
// state ("R", "S" ...), 1 the parent pid, 19 the start tick.
struct StatFields {
  std::string comm;
  char state = '?';  // "R", "S", "D", "Z", "T" ...
  pid_t parent = 0;
  pid_t processGroup = 0;
  unsigned long long startTicks = 0;
};
std::optional<StatFields> readStat(pid_t pid);
std::optional<StatFields> parseStat(const std::string& text);

// Seconds since 1970 of the kernel's boot, read once.
unsigned long long bootTimeSeconds();

}  // namespace vorne::procfs
