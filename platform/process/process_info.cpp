/*
 * Answers process queries in the style of libproc and sysctl from Linux's /proc, and signals a
 * process after checking that it is still the one meant. The public functions at the end check
 * their arguments and pass the work to the helpers above them, which read through procfs.
 * Fixed-size records are filled in a zeroed local and copied to the caller's buffer once complete,
 * so a failure leaves that buffer alone. Failures come back as 0 or -1 with errno set. Process
 * lists are snapshots that may be stale on return, and the rapid-aging setting is the only state
 * kept here.
 */
#include "platform/process/process_info.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process/argument_block.h"
#include "platform/process/pidfd.h"
#include "platform/process/proc_files.h"
#include "platform/process/socket_tables.h"

namespace vorne {
namespace {

// Room left for children or descriptors that appear between the size query
// and the fill.
constexpr int kSpareEntries = 16;

// The largest argument block handed out; a larger one is cut to this size.
constexpr std::size_t kMinimumArgMax = 1 << 20;
constexpr std::size_t kMaximumArgMax = 16 << 20;

// The process's KERN_RAGEVNODE setting: 0 until a caller sets one.
std::atomic<std::int32_t> rapidAgingSetting {0};

// Reads or replaces the setting under sysctl's rules: the old value goes to oldp, the new one
// comes from newp. Both sides are checked before anything is stored, so a call that fails leaves
// the setting as it was.
int rapidAging(void* oldp, std::size_t* oldlenp, const void* newp, std::size_t newlen) {
  std::int32_t wanted = 0;
  if (newp != nullptr) {
    if (newlen != sizeof wanted) {
      errno = EINVAL;
      return -1;
    }
    std::memcpy(&wanted, newp, sizeof wanted);
    if (wanted != KERN_RAGE_PROC && wanted != KERN_UNRAGE_PROC) {
      errno = EINVAL;
      return -1;
    }
  }
  if (oldp != nullptr && (oldlenp == nullptr || *oldlenp < sizeof(std::int32_t))) {
    errno = ENOMEM;
    return -1;
  }
  const std::int32_t previous = newp != nullptr ? rapidAgingSetting.exchange(wanted) : rapidAgingSetting.load();
  if (oldp != nullptr) {
    std::memcpy(oldp, &previous, sizeof previous);
    *oldlenp = sizeof previous;
  } else if (oldlenp != nullptr) {
    *oldlenp = sizeof previous;
  }
  return 0;
}

// The whole name must be a positive number: 12 passes, while self, 12a and 0 are refused, as is a
// number too large for pid_t.
bool parsePid(const char* text, pid_t& pid) {
  const char* end = text + std::strlen(text);
  const auto result = std::from_chars(text, end, pid);
  return result.ec == std::errc() && result.ptr == end && pid > 0;
}

// Every numeric entry of a /proc folder, ascending; -1 in *error on failure.
std::vector<int> numericEntries(const std::string& folder, int* error) {
  std::vector<int> numbers;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) {
    *error = errno;
    return numbers;
  }
  while (const dirent* entry = ::readdir(dir)) {
    pid_t number = 0;
    // parsePid refuses 0, yet a descriptor folder lists standard input under that name, so the
    // second branch lets it in.
    if (parsePid(entry->d_name, number)) numbers.push_back(number);
    else if (std::strcmp(entry->d_name, "0") == 0) numbers.push_back(0);
  }
  ::closedir(dir);
  std::sort(numbers.begin(), numbers.end());
  *error = 0;
  return numbers;
}

// Copies as many pids as fit whole and returns their number, not bytes: a buffersize of 10 has
// room for two 4-byte entries. A zero or negative size copies none. Callers that answer in bytes
// multiply the result.
int fillPids(const std::vector<int>& pids, void* buffer, int buffersize) {
  const std::size_t room = buffersize > 0 ? static_cast<std::size_t>(buffersize) / sizeof(std::int32_t) : 0;
  const std::size_t count = std::min(room, pids.size());
  auto* out = static_cast<std::int32_t*>(buffer);
  for (std::size_t i = 0; i < count; ++i) out[i] = pids[i];
  return static_cast<int>(count);
}

bool processExists(pid_t pid) {
  struct stat info {};
  return pid > 0 && ::stat(procfs::pidPath(pid).c_str(), &info) == 0;
}

// Children of every thread of the process, ascending and without repeats.
std::optional<std::vector<int>> childPids(pid_t pid) {
  int error = 0;
  const auto tasks = numericEntries(procfs::pidPath(pid, "task"), &error);
  if (error != 0) {
    errno = procfs::callErrno(pid, error);
    return std::nullopt;
  }
  std::vector<int> children;
  // The kernel lists a child under the thread that created it, so the main thread's file alone
  // could miss some.
  for (int task : tasks) {
    const std::string path = procfs::pidPath(pid, "task") + "/" + std::to_string(task) + "/children";
    const auto text = procfs::readFile(pid, path, 1 << 20);
    if (!text) continue;  // a thread that ended meanwhile
    const char* cursor = text->data();
    const char* end = cursor + text->size();
    while (cursor < end) {
      int child = 0;
      const auto result = std::from_chars(cursor, end, child);
      // Spaces separate the numbers: with "12 34 " the parse stops after 12, fails at the space,
      // steps over one byte and then reads 34.
      if (result.ec != std::errc()) {
        ++cursor;
        continue;
      }
      children.push_back(child);
      cursor = result.ptr;
    }
  }
  std::sort(children.begin(), children.end());
  children.erase(std::unique(children.begin(), children.end()), children.end());
  return children;
}

// Cuts the text to limit and to the buffer, keeps a byte for the NUL and returns the length
// without it. With a buffersize of 5 and a larger limit, abcdefg becomes abcd and the result is 4.
// A size of 0 has to be refused first, or the subtraction of 1 would wrap around.
int copyText(const std::string& text, std::size_t limit, void* buffer, std::uint32_t buffersize) {
  if (buffer == nullptr || buffersize == 0) {
    errno = EINVAL;
    return 0;
  }
  const std::size_t length = std::min({text.size(), limit, static_cast<std::size_t>(buffersize) - 1});
  std::memcpy(buffer, text.data(), length);
  static_cast<char*>(buffer)[length] = '\0';
  return static_cast<int>(length);
}

std::string fdPath(pid_t pid, int fd) { return procfs::pidPath(pid, "fd") + "/" + std::to_string(fd); }

// The link's text alone tells the kind: files, folders and devices show a path, sockets show
// socket:[inode], and pipes or anonymous inodes fall through to the last case.
std::uint32_t descriptorType(std::string_view target) {
  if (target.starts_with('/')) return PROX_FDTYPE_VNODE;
  if (target.starts_with("socket:[")) return PROX_FDTYPE_SOCKET;
  return PROX_FDTYPE_OTHER;
}

// The socket inode of a "socket:[123]" target, 0 when it is none.
std::uint64_t socketInode(std::string_view target) {
  if (!target.starts_with("socket:[") || !target.ends_with(']')) return 0;
  std::uint64_t inode = 0;
  // "socket:[123]" has 12 characters, 8 before the digits and 1 after them, so a length of 12 - 9
  // leaves exactly 123.
  const auto digits = target.substr(8, target.size() - 9);
  const auto result = std::from_chars(digits.data(), digits.data() + digits.size(), inode);
  return result.ec == std::errc() ? inode : 0;
}

// linkPath is the link under /proc and path is its text. The stat goes through the link, which
// leads to the open file even when its path has been removed or reused. If it fails, the numbers
// stay at the zeros both callers start with, and the path is still filled in, cut to leave room
// for its NUL.
void fillVnode(const std::string& path, const std::string& linkPath, vnode_info_path& out) {
  struct stat info {};
  if (::stat(linkPath.c_str(), &info) == 0) {
    out.vip_vi.vi_dev = info.st_dev;
    out.vip_vi.vi_ino = info.st_ino;
    out.vip_vi.vi_mode = info.st_mode;
    out.vip_vi.vi_nlink = static_cast<std::uint32_t>(info.st_nlink);
  }
  const std::size_t length = std::min(path.size(), sizeof out.vip_path - 1);
  std::memcpy(out.vip_path, path.data(), length);
  out.vip_path[length] = '\0';
}

void fillFileInfo(pid_t pid, int fd, std::int32_t type, proc_fileinfo& out) {
  out.fi_type = type;
  const auto info = procfs::readFile(pid, procfs::pidPath(pid, "fdinfo") + "/" + std::to_string(fd), 4096);
  if (!info) return;
  // "pos:\t<offset>\nflags:\t0<octal>\n..."
  for (std::string_view rest = *info; !rest.empty();) {
    const auto end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    // Gives the text after the key, or nothing when the line has another key. A match also removes
    // the key and the blanks from line, so "pos:", a tab and 4096 yield 4096.
    auto value = [&](std::string_view key) -> std::string_view {
      if (!line.starts_with(key)) return {};
      line.remove_prefix(key.size());
      while (!line.empty() && (line.front() == '\t' || line.front() == ' ')) line.remove_prefix(1);
      return line;
    };
    if (auto pos = value("pos:"); !pos.empty()) {
      std::from_chars(pos.data(), pos.data() + pos.size(), out.fi_offset);
    } else if (auto flags = value("flags:"); !flags.empty()) {
      // The kernel prints the flags in octal: 0100002 has to become 32770, where base 10 would
      // give 100002.
      std::from_chars(flags.data(), flags.data() + flags.size(), out.fi_openflags, 8);
    }
  }
}

// The executable's file name, or the kernel's short name when there is no
// executable to name the process (a kernel thread, or one closed to us);
// empty when neither can be read.
std::string processName(pid_t pid) {
  std::string name;
  if (auto path = procfs::readFileLink(pid, procfs::pidPath(pid, "exe"))) {
    const auto slash = path->rfind('/');
    name = slash == std::string::npos ? *path : path->substr(slash + 1);
  }
  if (name.empty()) {
    auto comm = procfs::readFile(pid, procfs::pidPath(pid, "comm"), 256);
    if (!comm) return {};
    if (!comm->empty() && comm->back() == '\n') comm->pop_back();
    name = std::move(*comm);
  }
  // An empty comm is read without an error, so errno is set here for proc_name, which takes an
  // empty name as a failure.
  if (name.empty()) errno = ESRCH;
  return name;
}

// Idle, uninterruptible and unknown states count as sleeping. T is a stop by a signal, t a stop by
// a tracer.
std::uint32_t runState(char state) {
  switch (state) {
    case 'Z': return SZOMB;
    case 'T': case 't': return SSTOP;
    case 'R': return SRUN;
    default: return SSLEEP;
  }
}

// Returns the size of the record, or 0 with errno set. The stat line has to be readable; a name
// that cannot be read just leaves its field zeroed.
int pidBsdInfo(pid_t pid, void* buffer, int buffersize) {
  if (buffer == nullptr || buffersize < static_cast<int>(sizeof(proc_bsdinfo))) {
    errno = EINVAL;
    return 0;
  }
  const auto stat = procfs::readStat(pid);
  if (!stat) return 0;
  proc_bsdinfo info {};
  info.pbi_pid = static_cast<std::uint32_t>(pid);
  info.pbi_ppid = static_cast<std::uint32_t>(stat->parent);
  info.pbi_pgid = static_cast<std::uint32_t>(stat->processGroup);
  struct stat owner {};
  if (::stat(procfs::pidPath(pid).c_str(), &owner) == 0) {
    info.pbi_uid = info.pbi_ruid = owner.st_uid;
    info.pbi_gid = info.pbi_rgid = owner.st_gid;
  }
  const std::size_t commLength = std::min(stat->comm.size(), kMaxCommLength);
  std::memcpy(info.pbi_comm, stat->comm.data(), commLength);
  info.pbi_status = runState(stat->state);
  const std::string name = processName(pid);
  std::memcpy(info.pbi_name, name.data(), std::min(name.size(), sizeof info.pbi_name));
  const long ticksPerSecond = ::sysconf(_SC_CLK_TCK);
  const unsigned long long hz = ticksPerSecond > 0 ? static_cast<unsigned long long>(ticksPerSecond) : 100;
  // Start ticks count from boot. At 100 ticks a second, 12345 ticks add 123 seconds, and the
  // remaining 45 make 450000 microseconds. proc_signal_started compares both fields for equality
  // with values its caller kept, so a change in rounding here would make it reject the right
  // process.
  info.pbi_start_tvsec = procfs::bootTimeSeconds() + stat->startTicks / hz;
  info.pbi_start_tvusec = (stat->startTicks % hz) * 1000000ULL / hz;
  std::memcpy(buffer, &info, sizeof info);
  return sizeof info;
}

int pidVnodePathInfo(pid_t pid, void* buffer, int buffersize) {
  if (buffer == nullptr || buffersize < static_cast<int>(sizeof(proc_vnodepathinfo))) {
    errno = EINVAL;
    return 0;
  }
  const auto cwd = procfs::readFileLink(pid, procfs::pidPath(pid, "cwd"));
  if (!cwd) return 0;
  const auto root = procfs::readFileLink(pid, procfs::pidPath(pid, "root"));
  if (!root) return 0;
  proc_vnodepathinfo info {};
  fillVnode(*cwd, procfs::pidPath(pid, "cwd"), info.pvi_cdir);
  fillVnode(*root, procfs::pidPath(pid, "root"), info.pvi_rdir);
  std::memcpy(buffer, &info, sizeof info);
  return sizeof info;
}

// A null buffer gets a size in bytes with spare room; otherwise the result is the bytes written.
// Descriptors that close during the walk are skipped and a full buffer ends it without an error,
// so the result can be less than the folder listing suggested.
int pidListFds(pid_t pid, void* buffer, int buffersize) {
  int error = 0;
  const auto fds = numericEntries(procfs::pidPath(pid, "fd"), &error);
  if (error != 0) {
    errno = procfs::callErrno(pid, error);
    return 0;
  }
  if (buffer == nullptr) {
    return static_cast<int>((fds.size() + kSpareEntries) * sizeof(proc_fdinfo));
  }
  const std::size_t room = buffersize > 0 ? static_cast<std::size_t>(buffersize) / sizeof(proc_fdinfo) : 0;
  auto* out = static_cast<proc_fdinfo*>(buffer);
  std::size_t written = 0;
  for (int fd : fds) {
    if (written == room) break;
    const auto target = procfs::readLink(pid, fdPath(pid, fd));
    if (!target) continue;  // closed since the folder was read
    out[written++] = proc_fdinfo{fd, descriptorType(*target)};
  }
  return static_cast<int>(written * sizeof(proc_fdinfo));
}

// The descriptor's link target, or nullopt with EBADF for a descriptor that
// is not open (and the usual errno when the process is gone or closed to us).
std::optional<std::string> descriptorTarget(pid_t pid, int fd, bool deletedSuffix) {
  const std::string path = fdPath(pid, fd);
  auto target = deletedSuffix ? procfs::readFileLink(pid, path) : procfs::readLink(pid, path);
  // callErrno leaves ENOENT only while the process still exists, so here it means that this
  // descriptor number is not open.
  if (!target && errno == ENOENT) errno = EBADF;
  return target;
}

int fdVnodePathInfo(pid_t pid, int fd, void* buffer, int buffersize) {
  if (buffer == nullptr || buffersize < static_cast<int>(sizeof(vnode_fdinfowithpath))) {
    errno = EINVAL;
    return 0;
  }
  const auto target = descriptorTarget(pid, fd, true);
  if (!target) return 0;
  if (descriptorType(*target) != PROX_FDTYPE_VNODE) {
    errno = EBADF;
    return 0;
  }
  vnode_fdinfowithpath info {};
  fillFileInfo(pid, fd, PROX_FDTYPE_VNODE, info.pfi);
  fillVnode(*target, fdPath(pid, fd), info.pvip);
  std::memcpy(buffer, &info, sizeof info);
  return sizeof info;
}

int fdSocketInfo(pid_t pid, int fd, void* buffer, int buffersize) {
  if (buffer == nullptr || buffersize < static_cast<int>(sizeof(socket_fdinfo))) {
    errno = EINVAL;
    return 0;
  }
  const auto target = descriptorTarget(pid, fd, false);
  if (!target) return 0;
  const std::uint64_t inode = socketInode(*target);
  if (inode == 0) {
    errno = EBADF;
    return 0;
  }
  // The socket's own protocol name says which table lists it.
  char protocolName[64] = {};
  const ssize_t nameLength =
      ::getxattr(fdPath(pid, fd).c_str(), "system.sockprotoname", protocolName, sizeof protocolName - 1);
  // The buffer starts zeroed and its last byte is held back from the call, so strlen stops inside
  // it. A failed call gives an empty name.
  const std::string_view name(protocolName, nameLength > 0 ? std::strlen(protocolName) : 0);
  std::optional<socket_info> record;
  const auto candidates = sockets::tablesForProtocolName(name);
  // The tables are read through the process's own net folder, since it may live in another network
  // namespace. The first table that lists the inode ends the search, and one that cannot be read
  // is passed over.
  for (int i = 0; i < candidates.count && !record; ++i) {
    const std::string table = procfs::pidPath(pid, "net") + "/" + sockets::tableFileName(candidates.tables[i]);
    const auto text = procfs::readFile(pid, table, 64 << 20);
    if (text) record = sockets::findSocket(candidates.tables[i], *text, inode);
  }
  // When no table lists the inode, the record is made from the protocol name and the inode alone,
  // so the open socket is still reported.
  if (!record) record = sockets::recordFromProtocolName(name, inode);
  socket_fdinfo info {};
  fillFileInfo(pid, fd, PROX_FDTYPE_SOCKET, info.pfi);
  info.psi = *record;
  std::memcpy(buffer, &info, sizeof info);
  return sizeof info;
}

// A system that states no limit gets 1 MiB; any other value is held between 1 and 16 MiB, which
// also fits the 32-bit form of the KERN_ARGMAX answer.
std::size_t argMax() {
  const long system = ::sysconf(_SC_ARG_MAX);
  const std::size_t value = system > 0 ? static_cast<std::size_t>(system) : kMinimumArgMax;
  return std::clamp(value, kMinimumArgMax, kMaximumArgMax);
}

int procArgs(pid_t pid, void* oldp, std::size_t* oldlenp) {
  if (oldp == nullptr || oldlenp == nullptr) {
    errno = EINVAL;
    return -1;
  }
  if (!processExists(pid)) {
    errno = ESRCH;
    return -1;
  }
  const std::size_t limit = argMax();
  const auto cmdline = procfs::readFile(pid, procfs::pidPath(pid, "cmdline"), limit);
  if (!cmdline) return -1;
  // Linux guards environ more tightly than cmdline, so a process of another user can pass the
  // first read and fail here with EPERM.
  const auto environ = procfs::readFile(pid, procfs::pidPath(pid, "environ"), limit);
  if (!environ) return -1;
  std::string executable;
  if (auto path = procfs::readFileLink(pid, procfs::pidPath(pid, "exe"))) {
    executable = std::move(*path);
  } else if (errno != ENOENT) {
    return -1;  // a kernel thread has no executable; anything else is an error
  }
  const std::string block = buildArgumentBlock(executable, *cmdline, *environ);
  // A block longer than the caller's buffer is cut and the call still succeeds: 300 bytes with
  // room for 256 copy 256 and report 256. The count and the path come first, so the end of the
  // environment is lost before them.
  const std::size_t length = std::min(block.size(), *oldlenp);
  std::memcpy(oldp, block.data(), length);
  *oldlenp = length;
  return 0;
}

}  // namespace

// Answers in pids where proc_listpids answers in bytes: three processes stored give 3 here and 12
// there.
int proc_listallpids(void* buffer, int buffersize) {
  int error = 0;
  auto pids = numericEntries("/proc", &error);
  if (error != 0) {
    errno = error;
    return -1;
  }
  if (buffer == nullptr) return static_cast<int>(pids.size());
  return fillPids(pids, buffer, buffersize);
}

int proc_listpids(std::uint32_t type, std::uint32_t /*typeinfo*/, void* buffer, int buffersize) {
  if (type != PROC_ALL_PIDS) {
    errno = EINVAL;
    return -1;
  }
  int error = 0;
  const auto pids = numericEntries("/proc", &error);
  if (error != 0) {
    errno = error;
    return -1;
  }
  if (buffer == nullptr) return static_cast<int>((pids.size() + kSpareEntries) * sizeof(std::int32_t));
  return fillPids(pids, buffer, buffersize) * static_cast<int>(sizeof(std::int32_t));
}

// Finds holders by device and inode, not by name, so a symbolic link or another hard link to the
// same file matches as well. A path that cannot be reached fails with stat's own errno. Each
// holder appears once, however many of its descriptors match.
int proc_listpidspath(std::uint32_t type, std::uint32_t /*typeinfo*/, const char* path, std::uint32_t pathflags,
                      void* buffer, int buffersize) {
  if (type != PROC_ALL_PIDS || path == nullptr || pathflags != 0) {
    errno = EINVAL;
    return -1;
  }
  struct stat wanted {};
  if (::stat(path, &wanted) != 0) return -1;
  int error = 0;
  const auto pids = numericEntries("/proc", &error);
  if (error != 0) {
    errno = error;
    return -1;
  }
  std::vector<int> holders;
  for (const int pid : pids) {
    // Descriptors of processes we may not look into are not seen, as on the
    // platform; a process gone meanwhile holds nothing.
    const auto fds = numericEntries(procfs::pidPath(pid, "fd"), &error);
    if (error != 0) continue;
    for (const int fd : fds) {
      struct stat held {};
      if (::stat(fdPath(pid, fd).c_str(), &held) == 0 && held.st_dev == wanted.st_dev &&
          held.st_ino == wanted.st_ino) {
        holders.push_back(pid);
        break;
      }
    }
  }
  if (buffer == nullptr) return static_cast<int>((holders.size() + kSpareEntries) * sizeof(std::int32_t));
  return fillPids(holders, buffer, buffersize) * static_cast<int>(sizeof(std::int32_t));
}

int proc_listchildpids(pid_t pid, void* buffer, int buffersize) {
  if (!processExists(pid)) {
    errno = ESRCH;
    return -1;
  }
  const auto children = childPids(pid);
  if (!children) return -1;
  if (buffer == nullptr) {
    return static_cast<int>((children->size() + kSpareEntries) * sizeof(std::int32_t));
  }
  return fillPids(*children, buffer, buffersize);
}

int proc_name(pid_t pid, void* buffer, std::uint32_t buffersize) {
  if (pid <= 0) {
    errno = ESRCH;
    return 0;
  }
  const std::string name = processName(pid);
  if (name.empty()) return 0;  // errno set
  return copyText(name, kMaxProcessNameLength, buffer, buffersize);
}

int proc_pidpath(pid_t pid, void* buffer, std::uint32_t buffersize) {
  if (pid <= 0) {
    errno = ESRCH;
    return 0;
  }
  const auto path = procfs::readFileLink(pid, procfs::pidPath(pid, "exe"));
  if (!path) return 0;
  // A cut path could name another file, so a short buffer is an error here, whereas proc_name cuts
  // its text. Equal sizes fail too: 10 characters need 11 bytes with the NUL.
  if (path->size() >= buffersize) {
    errno = ENOMEM;
    return 0;
  }
  return copyText(*path, path->size(), buffer, buffersize);
}

// Results are in bytes, and 0 with errno set marks a failure. For PROC_PIDLISTFDS, 0 can also mean
// that no descriptor was listed.
int proc_pidinfo(pid_t pid, int flavor, std::uint64_t /*arg*/, void* buffer, int buffersize) {
  if (pid <= 0) {
    errno = ESRCH;
    return 0;
  }
  switch (flavor) {
    case PROC_PIDLISTFDS: return pidListFds(pid, buffer, buffersize);
    case PROC_PIDTBSDINFO: return pidBsdInfo(pid, buffer, buffersize);
    case PROC_PIDVNODEPATHINFO: return pidVnodePathInfo(pid, buffer, buffersize);
    default: errno = EINVAL; return 0;
  }
}

int proc_pidfdinfo(pid_t pid, int fd, int flavor, void* buffer, int buffersize) {
  if (pid <= 0) {
    errno = ESRCH;
    return 0;
  }
  if (fd < 0) {
    errno = EBADF;
    return 0;
  }
  switch (flavor) {
    case PROC_PIDFDVNODEPATHINFO: return fdVnodePathInfo(pid, fd, buffer, buffersize);
    case PROC_PIDFDSOCKETINFO: return fdSocketInfo(pid, fd, buffer, buffersize);
    default: errno = EINVAL; return 0;
  }
}

int sysctl(const int* name, unsigned namelen, void* oldp, std::size_t* oldlenp, const void* newp,
           std::size_t newlen) {
  if (name == nullptr || namelen < 2 || name[0] != CTL_KERN) {
    errno = EINVAL;
    return -1;
  }
  // This is the one name that accepts a new value, so it has to be handled before the check below
  // turns new values away.
  if (name[1] == KERN_RAGEVNODE && namelen == 2) return rapidAging(oldp, oldlenp, newp, newlen);
  if (newp != nullptr || newlen != 0) {
    errno = EINVAL;
    return -1;
  }
  if (name[1] == KERN_ARGMAX && namelen == 2) {
    if (oldlenp == nullptr) {
      errno = EINVAL;
      return -1;
    }
    const std::size_t value = argMax();
    if (oldp == nullptr) {
      *oldlenp = sizeof(std::int64_t);
      return 0;
    }
    // The caller's room picks the width: 8 bytes or more get a 64-bit value, 4 to 7 a 32-bit one,
    // and fewer fail with ENOMEM. oldlenp then tells which was written.
    if (*oldlenp >= sizeof(std::int64_t)) {
      const auto wide = static_cast<std::int64_t>(value);
      std::memcpy(oldp, &wide, sizeof wide);
      *oldlenp = sizeof wide;
    } else if (*oldlenp >= sizeof(std::int32_t)) {
      const auto narrow = static_cast<std::int32_t>(value);
      std::memcpy(oldp, &narrow, sizeof narrow);
      *oldlenp = sizeof narrow;
    } else {
      errno = ENOMEM;
      return -1;
    }
    return 0;
  }
  if (name[1] == KERN_PROCARGS2 && namelen == 3) {
    return procArgs(static_cast<pid_t>(name[2]), oldp, oldlenp);
  }
  errno = ENOTSUP;
  return -1;
}

int proc_signal_started(pid_t pid, std::uint64_t startSeconds, std::uint64_t startMicroseconds, int signal,
                        std::optional<std::uint64_t> identity) {
  const UniqueFd pidfd = pidfdOpen(pid);
  if (!pidfd) return -1;
  // The pidfd now names one process for good; only if that process is the one
  // that was found may it receive the signal. Its pidfs identity tells it
  // apart exactly; the start time alone misses a pid reused within one clock
  // tick. Should the pidfd's process end and its pid be reused before the
  // record is read, the record is the newcomer's but the signal still goes to
  // the ended one, and fails.
  proc_bsdinfo info {};
  // An identity that was given but cannot be read now counts as different, since an empty optional
  // never equals a filled one. Without a given identity the start time decides alone. pidBsdInfo
  // has to run before the time comparisons because it fills the fields they read.
  const bool same = (!identity || pidfdIdentity(pidfd.get()) == identity) &&
                    pidBsdInfo(pid, &info, sizeof info) == static_cast<int>(sizeof info) &&
                    info.pbi_start_tvsec == startSeconds && info.pbi_start_tvusec == startMicroseconds;
  if (!same) {
    // Another process under this pid is reported as if the pid were free: for the caller, the
    // process it found has ended.
    errno = ESRCH;
    return -1;
  }
  return pidfdSendSignal(pidfd.get(), signal);
}

}  // namespace vorne
