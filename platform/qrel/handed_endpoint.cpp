/*
 * Writes the list of handed descriptors for a job's environment and, in the job, turns an entry of
 * it back into an owned listening socket. Taking one parses the variable afresh, marks the untaken
 * descriptors close-on-exec, then checks with the kernel that the number really is the named
 * endpoint before giving it out. The set of taken numbers is shared by the whole process and is
 * used under the mutex.
 */
#include "platform/qrel/handed_endpoint.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cstdlib>
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <map>
#include <mutex>
#include <set>

namespace vorne::qrel {
namespace {

// The first descriptor after standard input, output and error.
constexpr int kFirstHandedDescriptor = 3;

std::map<std::string, int> parseHanded(const char* text) {
  std::map<std::string, int> handed;
  if (text == nullptr) return handed;
  std::string value(text);
  std::size_t start = 0;
  while (start <= value.size()) {
    // The last pair has no comma after it, so npos becomes the text's length; start then moves one
    // past that and ends the loop.
    const auto end = std::min(value.find(',', start), value.size());
    const std::string pair = value.substr(start, end - start);
    const auto equals = pair.rfind('=');
    if (equals != std::string::npos && equals > 0) {
      char* last = nullptr;
      const long fd = std::strtol(pair.c_str() + equals + 1, &last, 10);
      // Needs at least one digit and nothing after the number: "a=3" passes, while "a=", "a=3x"
      // and "a=2" are dropped without affecting the other pairs.
      if (last != pair.c_str() + equals + 1 && *last == '\0' && fd >= kFirstHandedDescriptor && fd < 65536) {
        // emplace keeps the first entry when a name is listed twice.
        handed.emplace(pair.substr(0, equals), static_cast<int>(fd));
      }
    }
    start = end + 1;
  }
  return handed;
}

std::mutex& handedMutex() {
  static std::mutex mutex;
  return mutex;
}

// Descriptors already taken: each is taken once.
std::set<int>& takenDescriptors() {
  static std::set<int> taken;
  return taken;
}

int socketOption(int fd, int option) {
  int value = 0;
  socklen_t length = sizeof value;
  return ::getsockopt(fd, SOL_SOCKET, option, &value, &length) == 0 ? value : -1;
}

// The folder of `folders` the socket is bound in, when it is a listening
// endpoint of `name`; empty otherwise.
std::filesystem::path endpointFolder(int fd, const std::string& name, const std::vector<std::filesystem::path>& folders) {
  struct stat info;
  if (::fstat(fd, &info) != 0 || !S_ISSOCK(info.st_mode)) return {};
  if (socketOption(fd, SO_DOMAIN) != AF_UNIX || socketOption(fd, SO_TYPE) != SOCK_STREAM ||
      socketOption(fd, SO_ACCEPTCONN) != 1) {
    return {};
  }
  sockaddr_un address{};
  socklen_t length = sizeof address;
  // An unnamed socket returns no path bytes and an abstract one starts with a zero byte; neither
  // lies in a folder.
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      length <= offsetof(sockaddr_un, sun_path) || address.sun_path[0] == '\0') {
    return {};
  }
  // A path that fills sun_path may have no terminating zero, so the scan is bounded by the array.
  const std::filesystem::path bound(std::string(address.sun_path, ::strnlen(address.sun_path, sizeof address.sun_path)));
  const std::string file = bound.filename().string();
  // A socket keeps the name it was bound under; the manager binds under a
  // private name and renames it over the service name.
  if (file != name && file.rfind("." + name + ".", 0) != 0) return {};
  for (const auto& folder : folders) {
    // Compares the paths as written, without resolving links, so a folder must be spelled as it
    // was at bind time.
    if (bound.parent_path() == folder) return folder;
  }
  return {};
}

}  // namespace

std::string handedEndpointsValue(const std::vector<std::string>& names) {
  std::string value;
  int fd = kFirstHandedDescriptor;
  for (const auto& name : names) {
    if (!value.empty()) value += ',';
    value += name + "=" + std::to_string(fd++);
  }
  return value;
}

UniqueFd takeHandedEndpoint(const std::string& name, const std::vector<std::filesystem::path>& folders,
                            std::filesystem::path& servedPath) {
  // Held to the end, so two threads cannot both find a descriptor untaken and each own it.
  std::lock_guard lock(handedMutex());
  const auto handed = parseHanded(std::getenv(kHandedEndpointsVariable));
  for (const auto& [handedName, fd] : handed) {
    // A taken number belongs to its new owner, who may have closed it; by now it could name
    // another file.
    if (takenDescriptors().count(fd) != 0) continue;
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0 && (flags & FD_CLOEXEC) == 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
  }
  const auto found = handed.find(name);
  if (found == handed.end() || takenDescriptors().count(found->second) != 0) return {};
  const int fd = found->second;
  const auto folder = endpointFolder(fd, name, folders);
  // A refused descriptor stays open and is not marked taken, and servedPath is left unchanged.
  if (folder.empty()) return {};
  takenDescriptors().insert(fd);
  servedPath = folder / name;
  return UniqueFd(fd);
}

}  // namespace vorne::qrel
