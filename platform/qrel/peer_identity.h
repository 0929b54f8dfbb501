#pragma once
// Who is at the other end of a connected socket, as the kernel tells it: the
// peer never supplies any of this. The process is held by a pidfd so that a
// later check can tell whether the same process is still there, and the
// start time from /proc/<pid>/stat goes into the audit token so that a token
// never matches a later process that reuses the pid.

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>

#include "platform/posix/unique_fd.h"

namespace vorne::qrel {

// Eight 32-bit words that identify one process for its whole life:
//   0 effective user id    1 effective group id    2 process id
//   3 start time, low 32 bits   4 start time, high 32 bits
//     (clock ticks after boot, field 22 of /proc/<pid>/stat)
//   5 to 7 zero
struct AuditToken {
  std::array<std::uint32_t, 8> words{};

  pid_t pid() const { return static_cast<pid_t>(words[2]); }
  uid_t uid() const { return words[0]; }
  gid_t gid() const { return words[1]; }
  unsigned long long startTime() const {
    return static_cast<unsigned long long>(words[3]) | (static_cast<unsigned long long>(words[4]) << 32);
  }
  friend bool operator==(const AuditToken&, const AuditToken&) = default;
};

// The process start time (field 22 of /proc/<pid>/stat); none when there is
// no such process.
std::optional<unsigned long long> processStartTime(pid_t pid);

// True while the process the token names is alive and has the token's start
// time, i.e. its pid has not been reused since the token was taken.
bool auditTokenIsCurrent(const AuditToken& token);

class PeerIdentity {
 public:
  // Reads the peer of a connected Unix socket; none when the kernel cannot
  // tell or the process has already gone.
  static std::optional<PeerIdentity> fromSocket(int fd);

  pid_t pid() const { return pid_; }
  uid_t uid() const { return uid_; }
  gid_t gid() const { return gid_; }
  unsigned long long startTime() const { return startTime_; }
  AuditToken auditToken() const;

  // The same process is still running: its pidfd has not exited and its pid
  // still carries the start time read at connect.
  bool isStillRunning() const;

 private:
  pid_t pid_ = 0;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
  unsigned long long startTime_ = 0;
  std::shared_ptr<UniqueFd> pidfd_;
};

}  // namespace vorne::qrel
