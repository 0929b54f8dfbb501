#include "platform/qrel/peer_identity.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#ifndef SO_PEERPIDFD
#define SO_PEERPIDFD 77
#endif

namespace vorne::qrel {
namespace {

// A pidfd becomes readable when its process exits.
bool pidfdExited(int pidfd) {
  pollfd p{pidfd, POLLIN, 0};
  return ::poll(&p, 1, 0) != 0;
}

}  // namespace

std::optional<unsigned long long> processStartTime(pid_t pid) {
  if (pid <= 0) return std::nullopt;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return std::nullopt;
  // The command name (field 2) may hold spaces and parentheses: count fields
  // from the last ')'.
  auto close = line.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream rest(line.substr(close + 1));
  std::string field;
  // Fields 3 to 21 come before the start time.
  for (int i = 3; i <= 21; ++i)
    if (!(rest >> field)) return std::nullopt;
  unsigned long long start = 0;
  if (!(rest >> start)) return std::nullopt;
  return start;
}

bool auditTokenIsCurrent(const AuditToken& token) {
  if (token.pid() <= 0) return false;
  auto start = processStartTime(token.pid());
  return start && *start == token.startTime();
}

std::optional<PeerIdentity> PeerIdentity::fromSocket(int fd) {
  ucred credentials{};
  socklen_t length = sizeof credentials;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 || credentials.pid <= 0)
    return std::nullopt;
  int pidfd = -1;
  length = sizeof pidfd;
  // The kernel's pidfd names the very process that connected; pidfd_open on
  // the pid is the fallback for older kernels, checked by the start time below.
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERPIDFD, &pidfd, &length) != 0 || pidfd < 0) {
    pidfd = static_cast<int>(::syscall(SYS_pidfd_open, credentials.pid, 0));
    if (pidfd < 0) return std::nullopt;
  }
  // Children the service starts must not inherit a handle on its peers.
  ::fcntl(pidfd, F_SETFD, FD_CLOEXEC);
  auto owned = std::make_shared<UniqueFd>(pidfd);
  auto start = processStartTime(credentials.pid);
  // Read the start time, then make sure the pidfd's process had not exited
  // by then: otherwise the time could belong to a process that reused the pid.
  if (!start || pidfdExited(pidfd)) return std::nullopt;
  PeerIdentity peer;
  peer.pid_ = credentials.pid;
  peer.uid_ = credentials.uid;
  peer.gid_ = credentials.gid;
  peer.startTime_ = *start;
  peer.pidfd_ = std::move(owned);
  return peer;
}

AuditToken PeerIdentity::auditToken() const {
  AuditToken token;
  token.words[0] = uid_;
  token.words[1] = gid_;
  token.words[2] = static_cast<std::uint32_t>(pid_);
  token.words[3] = static_cast<std::uint32_t>(startTime_ & 0xFFFFFFFFu);
  token.words[4] = static_cast<std::uint32_t>(startTime_ >> 32);
  return token;
}

bool PeerIdentity::isStillRunning() const {
  if (!pidfd_ || pidfdExited(pidfd_->get())) return false;
  auto start = processStartTime(pid_);
  return start && *start == startTime_;
}

}  // namespace vorne::qrel
