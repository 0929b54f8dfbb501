#pragma once
// The removal engine's picture of every process: taken at first use, taken
// again on request, and looked up by pid, executable path and name.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/utilities/sockets/socket_info.h"
#include "platform/concurrency/dispatch_semaphore.h"

namespace valdrin::engine {

// One process of a picture. The defaults stay wherever a query failed.
class ZNKProcessInfo {
 public:
  // 0001-01-01 00:00:00 UTC.
  static std::chrono::sys_seconds distantPast();

  pid_t pid = -1;
  pid_t ppid = -1;
  std::uint32_t uid = 0;
  std::uint32_t gid = 0;
  std::string name;
  std::chrono::sys_seconds startTime = distantPast();
  std::string executablePath;
  std::vector<SocketInfo> sockets;
  std::vector<std::string> fileHandles;
  std::string workingDirectory;
  std::vector<std::string> args;
  bool isKDWTrusted = false;

  // "ZNKProcessInfo:\npid: ...\n\n"; isKDWTrusted is not written.
  std::string description() const;
};

// The trust class the machine's protected system programs carry.
inline constexpr const char* kSystemProgramTrustClass = "system";
// The allowance that lifts the file protection of those programs.
inline constexpr std::uint32_t kUnrestrictedFileSystemAllowance = 2;

class ZNKProcessInfoCollector {
 public:
  // Made once, on first use, with its first picture taken before it is
  // returned, also when several threads ask at once.
  static ZNKProcessInfoCollector& shared();

  ZNKProcessInfoCollector(const ZNKProcessInfoCollector&) = delete;
  ZNKProcessInfoCollector& operator=(const ZNKProcessInfoCollector&) = delete;

  // The latest picture, one entry per process in the order their tasks
  // finished. Read directly, without the semaphore: no caller overlaps a
  // picture with a read.
  std::vector<std::shared_ptr<ZNKProcessInfo>> processes;

  // Takes a new picture, one task per process on a concurrent queue, and
  // returns when it is complete.
  void collectProcesses();

  std::shared_ptr<ZNKProcessInfo> process(pid_t pid);
  // Equal without regard to letter case (full Unicode lower-casing).
  std::vector<std::shared_ptr<ZNKProcessInfo>> processesWithExecutablePath(const std::string& path);
  std::vector<std::shared_ptr<ZNKProcessInfo>> processesWithName(const std::string& name);

 private:
  ZNKProcessInfoCollector();

  void makeProcessInfo(pid_t pid, bool checkKDWTrust);
  // The entries whose field equals value after both are lower-cased.
  std::vector<std::shared_ptr<ZNKProcessInfo>> processesWhere(std::string ZNKProcessInfo::*field,
                                                              const std::string& value);

  vorne::DispatchSemaphore processInfoSemaphore_{1};
};

}  // namespace valdrin::engine
