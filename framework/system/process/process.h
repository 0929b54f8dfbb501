#pragma once
// One running process, known by its pid, read from the kernel afresh on every
// call.

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "framework/runtime/logger/logger.h"
#include "framework/system/process/process_error.h"
#include "framework/system/process/socket.h"
#include "platform/posix/unique_fd.h"
#include "platform/process/records.h"

namespace valdrin {

class VDPluginPathProtocol;
class VDPluginFileProtocol;
class VDPluginDirectoryProtocol;
class VDFileDescriptorProtocol;

class VDProcessProtocol {
 public:
  virtual ~VDProcessProtocol() = default;
  virtual std::string description() = 0;
  virtual std::int32_t getPid() const = 0;
  virtual std::string getName() = 0;
  virtual std::shared_ptr<VDPluginFileProtocol> getExecutable() = 0;
  virtual std::shared_ptr<VDPluginDirectoryProtocol> getWorkingDirectory() = 0;
  virtual std::vector<std::shared_ptr<VDPluginPathProtocol>> getOpenPaths() = 0;
  virtual std::vector<std::shared_ptr<VDFileDescriptorProtocol>> getFileDescriptors() = 0;
  virtual std::vector<std::shared_ptr<VDSocketProtocol>> getSockets() = 0;
  virtual std::vector<std::shared_ptr<VDProcessProtocol>> getChildren() = 0;
  virtual std::vector<std::string> getArguments() = 0;
  virtual std::map<std::string, std::string> getEnvironment() = 0;
  virtual void kill() = 0;
  virtual std::shared_ptr<VDProcessProtocol> getParent() = 0;
  virtual bool isPlatformBinary() = 0;
};

class VDProcess : public VDProcessProtocol {
 public:
  // Never fails and does not require the process to exist. It takes a
  // process descriptor (pidfd) for the process holding the pid now and notes
  // when that process started: kill() signals through the descriptor, which
  // can never reach a later process that reused the pid, and the start time
  // stays as a second guard.
  explicit VDProcess(std::int32_t pid);

  VDLogger& logger() { return logger_; }

  // "VDProcess[<pid>:<name>]", or "VDProcess[<pid>]" when the name cannot be read.
  std::string description() override;

  // Logs the failed call ("<call> failed for <pid>: <errno text>") and gives
  // the error for the current errno.
  VDProcessError checkResult(const std::string& call);

  std::int32_t getPid() const override;
  std::string getName() override;
  std::shared_ptr<VDPluginFileProtocol> getExecutable() override;
  std::shared_ptr<VDPluginDirectoryProtocol> getWorkingDirectory() override;
  std::vector<vorne::proc_fdinfo> getFileDescriptorInfos();
  std::vector<std::shared_ptr<VDFileDescriptorProtocol>> getFileDescriptors() override;
  // Descriptors closed while the list is walked are passed over.
  std::vector<std::shared_ptr<VDPluginPathProtocol>> getOpenPaths() override;
  std::vector<std::shared_ptr<VDSocketProtocol>> getSockets() override;
  std::vector<std::shared_ptr<VDProcessProtocol>> getChildren() override;
  std::pair<std::vector<std::string>, std::map<std::string, std::string>> parseArguments();
  std::vector<std::string> getArguments() override;
  std::map<std::string, std::string> getEnvironment() override;
  // SIGKILL, but only to the process this object was made for: when that
  // process has exited, even if its pid now names another process, or when
  // the pid named none when the object was made, the kill fails with
  // NoSuchProcess.
  void kill() override;
  std::shared_ptr<VDProcessProtocol> getParent() override;
  bool isPlatformBinary() override;

 private:
  struct StartTime {
    std::uint64_t seconds = 0;
    std::uint64_t microseconds = 0;
  };

  // The pidfd taken when the object is made, and what names its process for
  // good even once the descriptor is given back.
  struct Pin {
    vorne::UniqueFd pidfd;
    std::optional<std::uint64_t> identity;
  };

  VDProcess(std::int32_t pid, Pin pin);

  VDLogger logger_;
  const std::int32_t pid_;
  // Opened before the start time is read: should the process exit and its
  // pid be reused in between, the descriptor still names the exited one.
  const vorne::UniqueFd pidfd_;
  const std::optional<std::uint64_t> identity_;
  const std::optional<StartTime> start_;

  static Pin pin(std::int32_t pid);
  static std::optional<StartTime> readStartTime(std::int32_t pid);
  // Sends the signal to the process this object was made for; 0 or -1 and errno.
  int signalOwnProcess(int signal);
};

}  // namespace valdrin
