#pragma once
// The Vorne kernel's process-information calls, answered from Linux's /proc.
//
// Every call has the kernel's contract: sizes in bytes, a count or a byte
// count as result, and on failure a result of 0 (or -1 where noted) with errno
// set: ESRCH for a process that does not exist, EPERM where the caller may not
// look, EBADF for a descriptor that is not (or no longer) open, EINVAL for a
// bad flavor or buffer. Nothing is cached between calls.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/process/records.h"

namespace vorne {

// proc_listpids and proc_listpidspath types.
inline constexpr std::uint32_t PROC_ALL_PIDS = 1;

// proc_pidinfo flavors.
inline constexpr int PROC_PIDLISTFDS = 1;
inline constexpr int PROC_PIDTBSDINFO = 3;
inline constexpr int PROC_PIDVNODEPATHINFO = 9;

// proc_pidfdinfo flavors.
inline constexpr int PROC_PIDFDVNODEPATHINFO = 2;
inline constexpr int PROC_PIDFDSOCKETINFO = 3;

// sysctl names.
inline constexpr int CTL_KERN = 1;
inline constexpr int KERN_ARGMAX = 8;
inline constexpr int KERN_PROCARGS2 = 49;
inline constexpr int KERN_RAGEVNODE = 68;

// KERN_RAGEVNODE values: rapid aging of the vnodes the process touches, on or
// off. Only the per-process forms exist here.
inline constexpr std::int32_t KERN_RAGE_PROC = 1;
inline constexpr std::int32_t KERN_UNRAGE_PROC = 3;

// The longest process name proc_name gives (without its NUL).
inline constexpr std::size_t kMaxProcessNameLength = 32;

// With a null buffer: the number of processes. Otherwise fills the buffer
// with up to buffersize/4 pids in ascending order and returns how many it
// wrote. -1 when /proc cannot be read.
int proc_listallpids(void* buffer, int buffersize);

// PROC_ALL_PIDS only (typeinfo unused). With a null buffer: the byte size
// needed for every pid, with room for a few that may appear before the
// second call. Otherwise fills up to buffersize/4 pids in ascending order and
// returns the number of bytes written. -1 and errno on failure (EINVAL for
// another type).
int proc_listpids(std::uint32_t type, std::uint32_t typeinfo, void* buffer, int buffersize);

// The processes holding the file at path open, for PROC_ALL_PIDS and path
// flags 0 (the path names a file or folder, followed through links). A
// process holds the file when one of its open descriptors refers to the same
// file (device and inode); working directories, root folders and mapped
// files do not count. Processes the caller may not look into are not seen.
// With a null buffer: the byte size needed, with room for a few more;
// otherwise up to buffersize/4 pids in ascending order and the number of
// bytes written. -1 and errno on failure (the path's stat errno, EINVAL).
int proc_listpidspath(std::uint32_t type, std::uint32_t typeinfo, const char* path, std::uint32_t pathflags,
                      void* buffer, int buffersize);

// With a null buffer: a size hint in bytes for the children's pids, at least
// 1 for a process that exists (room for those children and some that may
// appear before the second call). Otherwise fills up to buffersize/4 pids
// of the process's children and returns how many it wrote. -1 on failure.
int proc_listchildpids(pid_t pid, void* buffer, int buffersize);

// The process name (the executable's file name, or the kernel's short name
// when the executable cannot be read) cut to kMaxProcessNameLength bytes and
// NUL-terminated; returns its length.
int proc_name(pid_t pid, void* buffer, std::uint32_t buffersize);

// The executable's path (a trailing " (deleted)" of a removed executable
// taken off), NUL-terminated; returns its length.
int proc_pidpath(pid_t pid, void* buffer, std::uint32_t buffersize);

// PROC_PIDLISTFDS: with a null buffer the byte size needed (with room for a
// few more descriptors); otherwise proc_fdinfo records in ascending
// descriptor order and the number of bytes written. PROC_PIDTBSDINFO and
// PROC_PIDVNODEPATHINFO: the whole record and its size (a smaller buffer
// fails with EINVAL).
int proc_pidinfo(pid_t pid, int flavor, std::uint64_t arg, void* buffer, int buffersize);

// PROC_PIDFDVNODEPATHINFO or PROC_PIDFDSOCKETINFO for one descriptor: the
// whole record and its size; EBADF when the descriptor is not open or is not
// of the flavor's type.
int proc_pidfdinfo(pid_t pid, int fd, int flavor, void* buffer, int buffersize);

// {CTL_KERN, KERN_ARGMAX}: the largest argument block, as a 64-bit integer
// (or 32-bit when oldlen says so). {CTL_KERN, KERN_PROCARGS2, pid}: the
// process's argument block, laid out as
//   argc (32-bit, host order) | executable path NUL | NUL padding to 8 bytes |
//   argv[0] NUL ... argv[argc-1] NUL | env[0] NUL ... env[n-1] NUL | NUL
// cut to *oldlen bytes; *oldlen becomes the bytes written. 0 on success, -1
// and errno on failure (EPERM when the environment may not be read).
// {CTL_KERN, KERN_RAGEVNODE}: a new value (32-bit, KERN_RAGE_PROC or
// KERN_UNRAGE_PROC; anything else EINVAL) is kept for the process; with an old
// buffer of at least 4 bytes the value kept before this call is written (0
// when none was ever set). Linux has no such switch and its page cache needs
// no hint, so the kept value changes nothing else; it is there so callers can
// be checked. Other names take no new value (EINVAL).
int sysctl(const int* name, unsigned namelen, void* oldp, std::size_t* oldlenp, const void* newp,
           std::size_t newlen);

// Sends the signal only while the pid still names the process that started at
// the given time (pbi_start_tvsec, pbi_start_tvusec) and, when given, has the
// pidfs identity (pidfd.h) noted when it was found: the process is pinned
// through a pidfd before both are compared, and the signal goes through that
// pidfd, so it can never reach a later process that reused the pid. Without
// an identity a pid reused within one start-time tick is not told apart. 0 on
// success, -1 and errno otherwise (ESRCH also when the process differs).
int proc_signal_started(pid_t pid, std::uint64_t startSeconds, std::uint64_t startMicroseconds, int signal,
                        std::optional<std::uint64_t> identity = std::nullopt);

}  // namespace vorne
