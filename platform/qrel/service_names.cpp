#include "platform/qrel/service_names.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/posix/file_system_identity.h"
#include "platform/qrel/handed_endpoint.h"

namespace vorne::qrel {
bool enableSenderCredentials(int fd) {
  const int on = 1;
  return ::setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on) == 0;
}

namespace {

bool fillAddress(const std::filesystem::path& path, sockaddr_un& address) {
  const std::string text = path.string();
  if (text.size() >= sizeof address.sun_path) return false;
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return true;
}

// Every socket asks the kernel for the sender's credentials with each read,
// so that every frame can be tied to the process that wrote it. A listening
// socket hands the option on to the sockets it accepts.
UniqueFd newSocket() {
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd && !enableSenderCredentials(fd.get())) fd.reset();
  return fd;
}

int connectTo(int fd, const std::filesystem::path& path) {
  sockaddr_un address;
  if (!fillAddress(path, address)) return ENAMETOOLONG;
  while (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

// A namespace folder owned by root or by `owner`, not writable by others.
bool folderIsTrustedWith(const std::filesystem::path& folder, uid_t owner) {
  struct stat info;
  if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
  if (info.st_uid != 0 && info.st_uid != owner) return false;
  return (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Makes the folder when it is missing; mkdir does not follow a symlink that
// stands in its place, and the trust check afterwards refuses one.
void makeFolder(const std::filesystem::path& folder, mode_t mode) {
  struct stat info;
  if (::lstat(folder.c_str(), &info) == 0) return;
  std::error_code ignored;
  std::filesystem::create_directories(folder.parent_path(), ignored);
  if (::mkdir(folder.c_str(), mode) == 0) ::chmod(folder.c_str(), mode);
}

}  // namespace

NamespaceRoots NamespaceRoots::machine() { return {kMachineSystemNamespace, kMachineUserNamespaces}; }

bool isValidServiceName(std::string_view name) {
  if (name.empty() || name.size() > 100 || name.front() == '.') return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
              c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

bool namespaceFolderIsTrusted(const std::filesystem::path& folder) { return folderIsTrustedWith(folder, ::geteuid()); }

std::vector<std::filesystem::path> lookupFolders(const NamespaceRoots& roots, bool systemOnly) {
  if (systemOnly) return {roots.system};
  return {roots.userNamespace(::geteuid()), roots.system};
}

UniqueFd connectToService(const NamespaceRoots& roots, const std::string& name, bool systemOnly,
                          std::string& reason) {
  if (!isValidServiceName(name)) {
    reason = "invalid service name";
    return {};
  }
  reason = "no service named " + name;
  for (const auto& folder : lookupFolders(roots, systemOnly)) {
    if (!namespaceFolderIsTrusted(folder)) continue;
    UniqueFd fd = newSocket();
    if (!fd) {
      reason = std::string("socket: ") + std::strerror(errno);
      return {};
    }
    int error = connectTo(fd.get(), folder / name);
    if (error == 0) return fd;
    if (error != ENOENT && error != ECONNREFUSED) reason = name + ": " + std::strerror(error);
  }
  return {};
}

namespace {

// Binds and listens on `name` in `folder`, which must be trusted with `owner`
// as its allowed owner besides root.
UniqueFd bindIn(const std::filesystem::path& folder, uid_t owner, mode_t socketMode, const std::string& name,
                std::filesystem::path& boundPath, std::string& reason) {
  if (!folderIsTrustedWith(folder, owner)) {
    reason = "namespace folder " + folder.string() + " is not trusted";
    return {};
  }
  const std::filesystem::path path = folder / name;
  struct stat existing;
  if (::lstat(path.c_str(), &existing) == 0) {
    if (!S_ISSOCK(existing.st_mode)) {
      reason = path.string() + " exists and is not a socket";
      return {};
    }
    UniqueFd probe = newSocket();
    if (probe && connectTo(probe.get(), path) == 0) {
      reason = "service " + name + " is already being served";
      return {};
    }
  }
  // Bind under a private name and rename it over the final one, so a stale
  // socket is replaced in one step and clients never see a missing name.
  static std::atomic<unsigned> counter{0};
  const std::filesystem::path temporary =
      folder / ("." + name + "." + std::to_string(::getpid()) + "." + std::to_string(counter++));
  sockaddr_un address;
  if (!fillAddress(temporary, address) || !fillAddress(path, address)) {
    reason = "socket path too long: " + path.string();
    return {};
  }
  fillAddress(temporary, address);
  UniqueFd fd = newSocket();
  if (!fd) {
    reason = std::string("socket: ") + std::strerror(errno);
    return {};
  }
  ::unlink(temporary.c_str());
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::chmod(temporary.c_str(), socketMode) != 0 || ::listen(fd.get(), SOMAXCONN) != 0 ||
      ::rename(temporary.c_str(), path.c_str()) != 0) {
    reason = std::string("cannot bind ") + path.string() + ": " + std::strerror(errno);
    ::unlink(temporary.c_str());
    return {};
  }
  boundPath = path;
  return fd;
}

}  // namespace

UniqueFd bindService(const NamespaceRoots& roots, NamespaceScope scope, const std::string& name,
                     std::filesystem::path& boundPath, std::string& reason) {
  if (!isValidServiceName(name)) {
    reason = "invalid service name";
    return {};
  }
  if (scope == NamespaceScope::System) {
    makeFolder(roots.system, 0755);
    // Any user may reach a system service; the service decides by the peer's entitlements.
    return bindIn(roots.system, ::geteuid(), 0666, name, boundPath, reason);
  }
  makeFolder(roots.users, 01777);
  const auto folder = roots.userNamespace(::geteuid());
  makeFolder(folder, 0700);
  return bindIn(folder, ::geteuid(), 0600, name, boundPath, reason);
}

UniqueFd bindServiceForUser(const NamespaceRoots& roots, uid_t uid, gid_t gid, const std::string& name,
                            std::filesystem::path& boundPath, std::string& reason) {
  if (!isValidServiceName(name)) {
    reason = "invalid service name";
    return {};
  }
  // The parent of all user folders is root's; only the user's own folder and
  // what lies in it are made as the user.
  makeFolder(roots.users, 01777);
  FileSystemIdentity identity(uid, gid);
  if (!identity.switched()) {
    reason = "cannot act as uid " + std::to_string(uid);
    return {};
  }
  const auto folder = roots.userNamespace(uid);
  makeFolder(folder, 0700);
  return bindIn(folder, uid, 0600, name, boundPath, reason);
}

}  // namespace vorne::qrel
