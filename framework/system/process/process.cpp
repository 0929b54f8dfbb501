#include "framework/system/process/process.h"

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>

#include "framework/runtime/utilities/platform_binary.h"
#include "framework/system/process/argument_block.h"
#include "framework/system/process/file_entries.h"
#include "framework/system/process/kill_report.h"
#include "platform/process/pidfd.h"
#include "platform/process/process_info.h"

namespace valdrin {

VDProcess::VDProcess(std::int32_t pid) : VDProcess(pid, pin(pid)) {}

VDProcess::VDProcess(std::int32_t pid, Pin pin)
    : logger_("VDProcess"),
      pid_(pid),
      pidfd_(std::move(pin.pidfd)),
      identity_(pin.identity),
      start_(readStartTime(pid)) {}

VDProcess::Pin VDProcess::pin(std::int32_t pid) {
  const int savedErrno = errno;
  Pin pin;
  pin.pidfd = vorne::pidfdOpen(pid);
  pin.identity = vorne::pidfdIdentity(pin.pidfd.get());
  // A listing of every process holds one object per process: descriptors
  // past half the table are given back, so the rest of the plugin can still
  // open files. The identity kept names the process all the same.
  rlimit limit {};
  if (pin.pidfd && ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
      static_cast<rlim_t>(pin.pidfd.get()) >= limit.rlim_cur / 2) {
    pin.pidfd.reset();
  }
  errno = savedErrno;
  return pin;
}

std::optional<VDProcess::StartTime> VDProcess::readStartTime(std::int32_t pid) {
  const int savedErrno = errno;
  vorne::proc_bsdinfo info {};
  const int result = vorne::proc_pidinfo(pid, vorne::PROC_PIDTBSDINFO, 0, &info, sizeof info);
  errno = savedErrno;
  if (result != static_cast<int>(sizeof info)) return std::nullopt;
  return StartTime{info.pbi_start_tvsec, info.pbi_start_tvusec};
}

std::string VDProcess::description() {
  try {
    return "VDProcess[" + std::to_string(pid_) + ":" + getName() + "]";
  } catch (const VDProcessError&) {
    return "VDProcess[" + std::to_string(pid_) + "]";
  }
}

VDProcessError VDProcess::checkResult(const std::string& call) {
  const int error = errno;
  logger_.error(call + " failed for " + std::to_string(pid_) + ": " + std::strerror(error), true);
  return VDProcessError(VDProcessError::caseForErrno(error));
}

std::int32_t VDProcess::getPid() const { return pid_; }

std::string VDProcess::getName() {
  char name[33] = {};
  const int length = vorne::proc_name(pid_, name, sizeof name);
  if (length < 1) throw checkResult("getName()");
  return std::string(name, static_cast<std::size_t>(length));
}

std::shared_ptr<VDPluginFileProtocol> VDProcess::getExecutable() {
  char path[1024] = {};
  const int length = vorne::proc_pidpath(pid_, path, sizeof path);
  if (length < 1) throw checkResult("getExecutable()");
  return processFileEntries()->file(std::string(path, static_cast<std::size_t>(length)));
}

std::shared_ptr<VDPluginDirectoryProtocol> VDProcess::getWorkingDirectory() {
  auto info = std::make_unique<vorne::proc_vnodepathinfo>();
  const int size = static_cast<int>(sizeof *info);
  if (vorne::proc_pidinfo(pid_, vorne::PROC_PIDVNODEPATHINFO, 0, info.get(), size) != size) {
    throw checkResult("getWorkingDirectory()");
  }
  const auto& path = info->pvi_cdir.vip_path;
  return processFileEntries()->directory(std::string(path, ::strnlen(path, sizeof path)));
}

std::vector<vorne::proc_fdinfo> VDProcess::getFileDescriptorInfos() {
  const int needed = vorne::proc_pidinfo(pid_, vorne::PROC_PIDLISTFDS, 0, nullptr, 0);
  if (needed < 1) throw checkResult("getFileDescriptorInfos()");
  // The buffer holds whole records, at least one, and the kernel is told
  // the size that was really allocated.
  const std::size_t capacity = std::max<std::size_t>(1, static_cast<std::size_t>(needed) / sizeof(vorne::proc_fdinfo));
  std::vector<vorne::proc_fdinfo> records(capacity);
  const int bufferSize = static_cast<int>(capacity * sizeof(vorne::proc_fdinfo));
  errno = 0;
  const int written = vorne::proc_pidinfo(pid_, vorne::PROC_PIDLISTFDS, 0, records.data(), bufferSize);
  // A process may hold no descriptor at all: 0 bytes without an error is an
  // empty list, not a failure.
  if (written < 0 || (written == 0 && errno != 0)) throw checkResult("getFileDescriptorInfos()");
  records.resize(std::min(capacity, static_cast<std::size_t>(written) / sizeof(vorne::proc_fdinfo)));
  return records;
}

std::vector<std::shared_ptr<VDFileDescriptorProtocol>> VDProcess::getFileDescriptors() {
  const auto records = getFileDescriptorInfos();
  const auto entries = processFileEntries();
  std::vector<std::shared_ptr<VDFileDescriptorProtocol>> descriptors;
  descriptors.reserve(records.size());
  for (const auto& record : records) descriptors.push_back(entries->fileDescriptor(record.proc_fd));
  return descriptors;
}

std::vector<std::shared_ptr<VDPluginPathProtocol>> VDProcess::getOpenPaths() {
  const auto records = getFileDescriptorInfos();
  const auto entries = processFileEntries();
  std::vector<std::shared_ptr<VDPluginPathProtocol>> paths;
  auto info = std::make_unique<vorne::vnode_fdinfowithpath>();
  const int size = static_cast<int>(sizeof *info);
  for (const auto& record : records) {
    if (record.proc_fdtype != vorne::PROX_FDTYPE_VNODE) continue;
    *info = {};
    if (vorne::proc_pidfdinfo(pid_, record.proc_fd, vorne::PROC_PIDFDVNODEPATHINFO, info.get(), size) == size) {
      const auto& path = info->pvip.vip_path;
      paths.push_back(entries->path(std::string(path, ::strnlen(path, sizeof path))));
    } else if (errno != EBADF) {
      throw checkResult("getOpenPaths()");
    }
  }
  return paths;
}

std::vector<std::shared_ptr<VDSocketProtocol>> VDProcess::getSockets() {
  const auto records = getFileDescriptorInfos();
  std::vector<std::shared_ptr<VDSocketProtocol>> sockets;
  auto info = std::make_unique<vorne::socket_fdinfo>();
  const int size = static_cast<int>(sizeof *info);
  for (const auto& record : records) {
    if (record.proc_fdtype != vorne::PROX_FDTYPE_SOCKET) continue;
    *info = {};
    if (vorne::proc_pidfdinfo(pid_, record.proc_fd, vorne::PROC_PIDFDSOCKETINFO, info.get(), size) == size) {
      auto socket = std::make_shared<VDSocket>(*info)->asMostSpecific();
      logger_.info("Socket: " + socket->description(), false);
      sockets.push_back(std::move(socket));
    } else if (errno != EBADF) {
      throw checkResult("getSockets()");
    }
  }
  return sockets;
}

std::vector<std::shared_ptr<VDProcessProtocol>> VDProcess::getChildren() {
  const int hint = vorne::proc_listchildpids(pid_, nullptr, 0);
  if (hint < 1) {
    logger_.error("Failed to get size hint from proc_listchildpids: " + std::to_string(hint), true);
    throw VDProcessError(VDProcessError::APIError);
  }
  // Whole pids, at least one, and the kernel is told the size really allocated.
  const std::size_t capacity = std::max<std::size_t>(1, static_cast<std::size_t>(hint) / sizeof(std::int32_t));
  std::vector<std::int32_t> pids(capacity);
  const int written =
      vorne::proc_listchildpids(pid_, pids.data(), static_cast<int>(capacity * sizeof(std::int32_t)));
  if (written < 0) throw checkResult("getChildren()");
  std::vector<std::shared_ptr<VDProcessProtocol>> children;
  const std::size_t count = std::min(capacity, static_cast<std::size_t>(written));
  for (std::size_t i = 0; i < count && pids[i] != 0; ++i) {
    children.push_back(std::make_shared<VDProcess>(pids[i]));
  }
  return children;
}

std::pair<std::vector<std::string>, std::map<std::string, std::string>> VDProcess::parseArguments() {
  std::int64_t argMax = 0;
  std::size_t argMaxSize = sizeof argMax;
  const int argMaxName[] = {vorne::CTL_KERN, vorne::KERN_ARGMAX};
  if (vorne::sysctl(argMaxName, 2, &argMax, &argMaxSize, nullptr, 0) != 0 || argMax <= 0) {
    const int error = errno;
    logger_.error(std::string("Could not get max argsize from sysctl: ") + std::strerror(error), true);
    throw VDProcessError(VDProcessError::caseForErrno(error));
  }
  // Not zero-filled: only the bytes the kernel writes are ever read.
  std::size_t size = static_cast<std::size_t>(argMax);
  const auto buffer = std::make_unique_for_overwrite<char[]>(size);
  const int argumentsName[] = {vorne::CTL_KERN, vorne::KERN_PROCARGS2, pid_};
  if (vorne::sysctl(argumentsName, 3, buffer.get(), &size, nullptr, 0) != 0) {
    const int error = errno;
    logger_.error(std::string("Could not retrieve arguments: ") + std::strerror(error), true);
    throw VDProcessError(VDProcessError::caseForErrno(error));
  }
  auto parsed = parseArgumentBlock(buffer.get(), size, logger_);
  return {std::move(parsed.arguments), std::move(parsed.environment)};
}

std::vector<std::string> VDProcess::getArguments() { return parseArguments().first; }

std::map<std::string, std::string> VDProcess::getEnvironment() { return parseArguments().second; }

void VDProcess::kill() {
  logger_.notice("Killing process " + description(), false);
  std::shared_ptr<VDProcessKillReport> report;
  if (const auto reporter = processKillReporter()) report = reporter(*this);
  if (!report) {
    // A kill must leave a trace in telemetry; without the event factory it
    // cannot, and that is said once rather than on every kill.
    static std::once_flag said;
    std::call_once(said, [this] {
      logger_.critical("No kill reporter is installed: kills send no Terminate event", true);
    });
  }

  const int result = signalOwnProcess(SIGKILL);
  if (result == 0) {
    if (report) {
      report->setStatus(ValdrinPluginCompletionStatus(ValdrinPluginCompletionStatus::Code::Success));
      report->send();
    }
    return;
  }
  const int error = errno;
  const std::string errorText = std::strerror(error);
  logger_.error("Failed to kill " + std::to_string(pid_) + " - " + errorText, true);
  if (report) {
    report->setStatus(ValdrinPluginCompletionStatus(ValdrinPluginCompletionStatus::Code::Fail, errorText));
    report->send();
  }
  throw VDProcessError(VDProcessError::caseForErrno(error));
}

int VDProcess::signalOwnProcess(int signal) {
  if (!start_) {
    // No process held the pid when this object was made: whatever holds it
    // now is not the process the caller meant.
    errno = ESRCH;
    return -1;
  }
  // Without a kept descriptor one is opened now, at the kill, and the
  // process it names must be the one this object was made for: its pidfs
  // identity (exact) and its start time (which alone misses a reuse within
  // one clock tick) are compared before the signal goes through it.
  if (!pidfd_) return vorne::proc_signal_started(pid_, start_->seconds, start_->microseconds, signal, identity_);
  // The descriptor names the process for good; the start time is checked
  // too, so that a descriptor and a record that disagree never signal.
  const auto now = readStartTime(pid_);
  if (!now || now->seconds != start_->seconds || now->microseconds != start_->microseconds) {
    errno = ESRCH;
    return -1;
  }
  return vorne::pidfdSendSignal(pidfd_.get(), signal);
}

std::shared_ptr<VDProcessProtocol> VDProcess::getParent() {
  vorne::proc_bsdinfo info {};
  const int size = static_cast<int>(sizeof info);
  if (vorne::proc_pidinfo(pid_, vorne::PROC_PIDTBSDINFO, 0, &info, size) != size) throw checkResult("getParent()");
  return std::make_shared<VDProcess>(static_cast<std::int32_t>(info.pbi_ppid));
}

bool VDProcess::isPlatformBinary() { return is_platform_binary(pid_); }

}  // namespace valdrin
