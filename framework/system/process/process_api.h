#pragma once
// The framework's process API: every running process, or one by pid.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "framework/runtime/logger/logger.h"
#include "framework/system/process/process.h"

namespace valdrin {

class ValdrinPluginProcessAPIProtocol {
 public:
  virtual ~ValdrinPluginProcessAPIProtocol() = default;
  // A process object for the pid, without a test that the process exists.
  virtual std::shared_ptr<VDProcessProtocol> getProcess(std::int32_t pid) = 0;
  // One process object per listed pid, in listing order; throws
  // VDProcessError APIError when no pid can be listed.
  virtual std::vector<std::shared_ptr<VDProcessProtocol>> getAllProcesses(bool excludePlatform) = 0;
};

class ValdrinPluginProcessAPI : public ValdrinPluginProcessAPIProtocol {
 public:
  static constexpr const char* kCategory = "ValdrinPluginProcessAPI";

  ValdrinPluginProcessAPI();

  const std::string category = kCategory;

  VDLogger& logger() { return logger_; }
  void setLogger(VDLogger logger) { logger_ = std::move(logger); }

  std::shared_ptr<VDProcessProtocol> getProcess(std::int32_t pid) override;
  // The listed pids up to the kernel's pid 0, platform binaries left out when
  // asked (a pid whose test fails stays in); an empty list when the kernel
  // cannot list them.
  std::vector<std::int32_t> getAllPids(bool excludePlatform);
  std::vector<std::shared_ptr<VDProcessProtocol>> getAllProcesses(bool excludePlatform) override;

 private:
  VDLogger logger_;
};

// The pids of a filled list buffer: count entries, up to the first 0 (the
// kernel's own entry; nothing after it counts), each kept when keep(pid) says so.
template <typename Keep>
std::vector<std::int32_t> takeListedPids(const std::int32_t* pids, std::size_t count, Keep keep) {
  std::vector<std::int32_t> taken;
  for (std::size_t i = 0; i < count && pids[i] != 0; ++i) {
    if (keep(pids[i])) taken.push_back(pids[i]);
  }
  return taken;
}

}  // namespace valdrin
