/*
 * Binds a socket for each name a job offers and ties the socket file's life to its endpoint
 * object, which unlinks the file on destruction if it is still the one it bound.
 */
#include "platform/servio/job_endpoints.h"

#include <sys/stat.h>
#include <unistd.h>

#include "platform/qrel/handed_endpoint.h"

namespace vorne::servio {

JobEndpoint::JobEndpoint(std::string name, UniqueFd socket, std::filesystem::path path)
    : name_(std::move(name)), socket_(std::move(socket)), path_(std::move(path)) {
  struct stat info;
  // Device and inode identify the file just bound, so the destructor can tell it from a later file
  // at the same path.
  if (::lstat(path_.c_str(), &info) == 0) {
    device_ = info.st_dev;
    inode_ = info.st_ino;
  }
}

JobEndpoint::~JobEndpoint() {
  // A moved-from endpoint holds no socket and must not unlink the name its successor still serves.
  if (!socket_) return;
  struct stat info;
  if (::lstat(path_.c_str(), &info) == 0 && S_ISSOCK(info.st_mode) && info.st_dev == device_ && info.st_ino == inode_) {
    ::unlink(path_.c_str());
  }
}

std::vector<JobEndpoint> bindJobEndpoints(const std::vector<std::string>& names, const qrel::NamespaceRoots& roots,
                                          std::optional<std::pair<uid_t, gid_t>> user, std::string& reason) {
  std::vector<JobEndpoint> endpoints;
  for (const auto& name : names) {
    std::filesystem::path path;
    std::string why;
    UniqueFd socket = user ? qrel::bindServiceForUser(roots, user->first, user->second, name, path, why)
                           : qrel::bindService(roots, qrel::NamespaceScope::System, name, path, why);
    if (!socket) {
      reason = "cannot serve " + name + ": " + why;
      // Leaving here destroys the endpoints bound so far, which unlinks their names again.
      return {};
    }
    endpoints.emplace_back(name, std::move(socket), std::move(path));
  }
  return endpoints;
}

}  // namespace vorne::servio
