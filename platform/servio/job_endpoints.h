#pragma once
// The Qrel endpoints servio holds for its jobs. Each name a job offers
// ("QrelServices") is bound when the job is loaded, before any job starts, and
// kept until the job is removed: every start of the job inherits the listening
// socket (qrel/handed_endpoint.h), so a client that connects before the job
// listens, or while it restarts, waits in the socket's queue instead of
// finding no service. A system-domain job's names are in the system
// namespace; a user-domain job's in its user's namespace, made as that user.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/posix/unique_fd.h"
#include "platform/qrel/service_names.h"

namespace vorne::servio {

class JobEndpoint {
 public:
  JobEndpoint(std::string name, UniqueFd socket, std::filesystem::path path);
  JobEndpoint(JobEndpoint&&) noexcept = default;
  JobEndpoint& operator=(JobEndpoint&&) noexcept = default;
  // Removes the name while it is still this endpoint's socket.
  ~JobEndpoint();

  const std::string& name() const { return name_; }
  int socket() const { return socket_.get(); }

 private:
  std::string name_;
  UniqueFd socket_;
  std::filesystem::path path_;
  dev_t device_ = 0;
  ino_t inode_ = 0;
};

// Binds every name; empty with `reason` when one cannot be served (then none
// is kept). `user` is the domain's user, or nothing for the system domain.
std::vector<JobEndpoint> bindJobEndpoints(const std::vector<std::string>& names, const qrel::NamespaceRoots& roots,
                                          std::optional<std::pair<uid_t, gid_t>> user, std::string& reason);

}  // namespace vorne::servio
