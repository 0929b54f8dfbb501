#include "platform/codesign/running_code_rules.h"

#include <fcntl.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <fstream>
#include <sstream>

#include "platform/posix/unique_fd.h"

namespace vorne {
namespace {

std::string procPath(pid_t pid, const std::string& leaf) { return "/proc/" + std::to_string(pid) + "/" + leaf; }

bool readWhole(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return false;
  out = text.str();
  return true;
}

// The whole of a /proc file through its descriptor (its size shows as 0).
bool readAll(int fd, std::string& out) {
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    out.append(buffer, static_cast<std::size_t>(n));
  }
}

template <typename Number>
bool parseNumber(std::string_view text, Number& out, int base) {
  if (text.empty()) return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out, base);
  return error == std::errc() && end == text.data() + text.size();
}

// The next field separated by spaces; `text` keeps what follows it.
std::string_view takeField(std::string_view& text) {
  const auto begin = text.find_first_not_of(' ');
  if (begin == std::string_view::npos) {
    text = {};
    return {};
  }
  text.remove_prefix(begin);
  const auto end = text.find(' ');
  const std::string_view field = text.substr(0, end);
  text.remove_prefix(end == std::string_view::npos ? text.size() : end);
  return field;
}

// A process in the middle of exec already shows its new executable but not
// yet its environment: the kernel sets the environment's bounds (fields 50
// and 51 of /proc/<pid>/stat) only when the new image is laid out, and the
// loader then maps what the environment asks for. Such a process has not
// settled what it runs.
bool environmentIsSetUp(pid_t pid) {
  std::string stat;
  if (!readWhole(procPath(pid, "stat"), stat)) return false;
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return false;
  std::string_view fields(stat);
  fields.remove_prefix(close + 1);
  std::string_view field;
  for (int index = 3; index <= 50; ++index) {
    field = takeField(fields);
    if (field.empty()) return true;  // a kernel that does not show the bounds
  }
  unsigned long long environmentStart = 0;
  return parseNumber(field, environmentStart, 10) && environmentStart != 0;
}

}  // namespace

std::optional<std::string> outsideControlOf(pid_t pid) {
  UniqueFd fd(::open(procPath(pid, "status").c_str(), O_RDONLY | O_CLOEXEC));
  struct stat owner {};
  std::string status;
  if (!fd || ::fstat(fd.get(), &owner) != 0 || !readAll(fd.get(), status)) return "its status cannot be read";
  // The kernel gives a process's /proc files to root while the process is
  // not dumpable, and to its effective user otherwise: then every process
  // of that user may trace it or write its memory. Root's processes and the
  // checker's own user's are no further from control than the checker.
  if (owner.st_uid != 0 && owner.st_uid != ::geteuid()) {
    return "it may be controlled by every process of user " + std::to_string(owner.st_uid) + " (it is dumpable)";
  }
  std::string_view rest(status);
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    if (!line.starts_with("TracerPid:")) continue;
    line.remove_prefix(10);
    line.remove_prefix(std::min(line.find_first_not_of(" \t"), line.size()));
    if (line != "0") return "it is traced by process " + std::string(line);
    return std::nullopt;
  }
  return "its status names no tracer field";
}

std::optional<std::string> foreignUserNamespaceOf(pid_t pid) {
  struct stat own {};
  struct stat its {};
  if (::stat("/proc/self/ns/user", &own) != 0 || ::stat(procPath(pid, "ns/user").c_str(), &its) != 0) {
    return "its user namespace cannot be read";
  }
  if (own.st_dev != its.st_dev || own.st_ino != its.st_ino) return "it runs in another user namespace";
  return std::nullopt;
}

std::optional<std::string> loaderVariableOf(pid_t pid) {
  if (!environmentIsSetUp(pid)) return "it is still being started (its environment is not set up)";
  std::string environment;
  if (!readWhole(procPath(pid, "environ"), environment)) return "its environment cannot be read";
  std::string_view rest(environment);
  while (!rest.empty()) {
    const auto end = rest.find('\0');
    const std::string_view entry = rest.substr(0, end);
    if (isLoaderVariable(entry)) return "it was started with " + std::string(entry.substr(0, entry.find('=')));
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
  }
  return std::nullopt;
}

namespace {

constexpr decltype(statfs::f_type) kOverlayFilesystem = 0x794c7630;

// The opened file is the one the mapping names. A file opened through
// overlayfs shows the overlay's device while the mapping names the layer's,
// with the same inode number: the device is compared only elsewhere.
bool isMappedFile(int fd, const struct stat& info, const ExecutableMapping& mapping) {
  if (info.st_ino != mapping.inode) return false;
  if (info.st_dev == mapping.device) return true;
  struct statfs filesystem {};
  return ::fstatfs(fd, &filesystem) == 0 && filesystem.f_type == kOverlayFilesystem;
}

// The file behind a mapping. Through map_files the kernel hands out the very
// file mapped; only a privileged reader may use it, so others open the path
// without following a symlink and accept it only when it is still the
// device and inode that were mapped (a file put in its place afterwards is not).
UniqueFd openMappedFile(pid_t pid, const ExecutableMapping& mapping, std::string& problem) {
  UniqueFd fd(::open(procPath(pid, "map_files/" + mapping.range).c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (fd) return fd;
  if (errno != EPERM && errno != EACCES) {
    problem = "its mapping of " + mapping.path + " cannot be opened";
    return {};
  }
  fd = UniqueFd(::open(mapping.path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK));
  struct stat info {};
  if (!fd || ::fstat(fd.get(), &info) != 0 || !isMappedFile(fd.get(), info, mapping)) {
    problem = "the file it maps from " + mapping.path + " is no longer at that path";
    return {};
  }
  return fd;
}

// The mapped file is the signed image, as the mapping's line or the opened
// file tells (overlayfs: see isMappedFile).
bool isImage(int fd, const struct stat& info, const ExecutableMapping& mapping, const SignedImage& image) {
  if (mapping.device == image.device && mapping.inode == image.inode) return true;
  if (info.st_ino != image.inode) return false;
  if (info.st_dev == image.device) return true;
  struct statfs filesystem {};
  return ::fstatfs(fd, &filesystem) == 0 && filesystem.f_type == kOverlayFilesystem;
}

}  // namespace

bool isLoaderVariable(std::string_view entry) {
  const std::string_view name = entry.substr(0, entry.find('='));
  // Every LD_ variable is the loader's; GCONV_PATH makes the C library load
  // conversion modules from where it names.
  return name.starts_with("LD_") || name == "GCONV_PATH";
}

bool isAnonymousExecutableMapping(std::string_view line) {
  takeField(line);  // range
  const std::string_view permissions = takeField(line);
  takeField(line);  // offset
  takeField(line);  // device
  const std::string_view inode = takeField(line);
  if (permissions.size() < 3 || permissions[2] != 'x') return false;
  const auto begin = line.find_first_not_of(' ');
  const std::string_view name = begin == std::string_view::npos ? std::string_view() : line.substr(begin);
  if (name.starts_with('/') && inode != "0") return false;
  return name != "[vdso]" && name != "[vsyscall]" && name != "[uprobes]";
}

std::optional<ExecutableMapping> parseExecutableMapping(std::string_view line) {
  // address perms offset dev inode [path]
  const std::string_view range = takeField(line);
  const std::string_view permissions = takeField(line);
  takeField(line);  // offset
  const std::string_view device = takeField(line);
  const std::string_view inode = takeField(line);
  if (permissions.size() < 3 || permissions[2] != 'x') return std::nullopt;
  const auto begin = line.find_first_not_of(' ');
  if (begin == std::string_view::npos || line[begin] != '/') return std::nullopt;
  const auto colon = device.find(':');
  unsigned major = 0;
  unsigned minor = 0;
  ExecutableMapping mapping;
  if (range.find('-') == std::string_view::npos || colon == std::string_view::npos ||
      !parseNumber(device.substr(0, colon), major, 16) || !parseNumber(device.substr(colon + 1), minor, 16) ||
      !parseNumber(inode, mapping.inode, 10) || mapping.inode == 0) {
    return std::nullopt;
  }
  mapping.range = std::string(range);
  mapping.path = std::string(line.substr(begin));
  mapping.device = makedev(major, minor);
  return mapping;
}

bool isRootProtectedFile(const struct stat& info) {
  return S_ISREG(info.st_mode) && info.st_uid == 0 && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

std::optional<std::string> foreignCodeInProcess(pid_t pid, const SignedImage& image) {
  if (auto control = outsideControlOf(pid)) return control;
  if (auto userNamespace = foreignUserNamespaceOf(pid)) return userNamespace;
  if (auto variable = loaderVariableOf(pid)) return variable;
  return foreignMappingOf(pid, image);
}

std::optional<std::string> foreignMappingOf(pid_t pid, const SignedImage& image) {
  std::string maps;
  if (!readWhole(procPath(pid, "maps"), maps)) return "its mappings cannot be read";
  std::optional<std::optional<std::string>> imageTeam;  // asked at most once
  bool mapsImage = false;
  std::istringstream lines(maps);
  for (std::string line; std::getline(lines, line);) {
    if (isAnonymousExecutableMapping(line)) {
      return "it runs code from memory that maps no file (" + line.substr(0, line.find(' ')) + ")";
    }
    const auto mapping = parseExecutableMapping(line);
    if (!mapping) continue;
    std::string problem;
    UniqueFd fd = openMappedFile(pid, *mapping, problem);
    if (!fd) return problem;
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return "its mapping of " + mapping->path + " cannot be read";
    if (isImage(fd.get(), info, *mapping, image)) {
      mapsImage = true;
      continue;
    }
    if (isRootProtectedFile(info)) continue;
    if (!imageTeam) imageTeam = image.team ? image.team() : std::nullopt;
    if (*imageTeam && !imageTeam->value().empty() && image.trustedTeamOfFile) {
      const auto team = image.trustedTeamOfFile(fd.get());
      if (team && *team == **imageTeam) continue;
    }
    return "it maps code from " + mapping->path + ", which is neither root-protected nor signed by its team";
  }
  // What /proc/<pid>/exe names is only a claim (a process may point it
  // elsewhere): the image must also be code the process maps.
  if (!mapsImage) return "it maps no code of its signed image";
  return std::nullopt;
}

}  // namespace vorne
