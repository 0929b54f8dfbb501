/*
 * Finds the processes that run the main executable of an application bundle, and asks one of them
 * to quit. The search walks the process ids, derives a bundle path from each executable's path and
 * checks it against the bundle's Info.plist. Matches are recorded with start time and identity,
 * which the quit request later uses to make sure that the pid still means the same process.
 */
#include "platform/runningapps/running_applications.h"

#include <fcntl.h>
#include <limits.h>

#include <algorithm>
#include <csignal>
#include <map>
#include <optional>
#include <tuple>

#include "platform/posix/read_file.h"
#include "platform/posix/unique_fd.h"
#include "platform/process/pidfd.h"
#include "platform/process/process_info.h"
#include "platform/values/plist_io.h"

namespace vorne::runningapps {

namespace {

constexpr const char* kMainExecutableFolder = "/Contents/Vorne/";
// Far above any Info.plist; a file past this is not one.
constexpr std::size_t kMaximumInfoPlistSize = 8 << 20;

struct BundleInfo {
  std::string identifier;
  std::string executable;
};

std::optional<BundleInfo> readBundleInfo(const std::string& bundlePath) {
  const std::string path = bundlePath + "/Contents/Info.plist";
  // O_NONBLOCK keeps the open from waiting for a writer if the path names a FIFO, and O_NOCTTY
  // keeps a terminal from becoming the controlling one.
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  std::string bytes;
  if (!fd || readRegularFile(fd.get(), kMaximumInfoPlistSize, bytes) != 0) return std::nullopt;
  try {
    const Value info = readPropertyList(bytes);
    const Value* identifier = info.find("CFBundleIdentifier");
    const Value* executable = info.find("CFBundleExecutable");
    if (!identifier || !identifier->asString() || !executable || !executable->asString()) return std::nullopt;
    return BundleInfo{*identifier->asString(), *executable->asString()};
  } catch (const PropertyListError&) {
    return std::nullopt;
  }
}

std::vector<pid_t> allPids() {
  const int count = proc_listallpids(nullptr, 0);
  if (count <= 0) return {};
  // Room for processes started between the two calls.
  std::vector<pid_t> pids(static_cast<std::size_t>(count) + 64);
  // The buffer size goes in as bytes but the result counts pids: a count of 300 gives 364 slots,
  // and resize then cuts the list to those filled.
  const int filled = proc_listallpids(pids.data(), static_cast<int>(pids.size() * sizeof(pid_t)));
  pids.resize(filled > 0 ? static_cast<std::size_t>(filled) : 0);
  return pids;
}

std::optional<std::string> executablePath(pid_t pid) {
  char path[PATH_MAX + 1];
  const int length = proc_pidpath(pid, path, sizeof path);
  if (length <= 0) return std::nullopt;
  return std::string(path, static_cast<std::size_t>(length));
}

}  // namespace

std::vector<RunningApplication> runningApplications(const std::string& bundleIdentifier) {
  std::vector<RunningApplication> found;
  std::map<std::string, std::optional<BundleInfo>> bundles;  // each Info.plist read once per call
  for (const pid_t pid : allPids()) {
    const auto executable = executablePath(pid);
    if (!executable) continue;
    // The last match is taken so that a bundle inside another is found under its own path:
    // "/A.app/Contents/Vorne/B.app/Contents/Vorne/b" belongs to B.app, with the name "b".
    const std::size_t folder = executable->rfind(kMainExecutableFolder);
    if (folder == std::string::npos) continue;
    const std::string bundlePath = executable->substr(0, folder);
    const std::string name = executable->substr(folder + std::char_traits<char>::length(kMainExecutableFolder));
    if (!bundlePath.ends_with(".app") || name.empty() || name.find('/') != std::string::npos) continue;
    auto cached = bundles.find(bundlePath);
    // A failed read is stored as an empty optional, so a bundle without a usable Info.plist is not
    // tried again for its other processes.
    if (cached == bundles.end()) cached = bundles.emplace(bundlePath, readBundleInfo(bundlePath)).first;
    const auto& info = cached->second;
    // The name must equal the declared executable, which leaves out helper programs that lie in
    // the same folder.
    if (!info || info->identifier != bundleIdentifier || info->executable != name) continue;
    proc_bsdinfo process{};
    // The identity is taken before the record is read: should the process
    // end and its pid pass to another in between, the two disagree and the
    // quit request is refused rather than sent to the newcomer.
    const auto identity = processIdentity(pid);
    if (proc_pidinfo(pid, PROC_PIDTBSDINFO, 0, &process, sizeof process) != static_cast<int>(sizeof process)) continue;
    // The values are matched to the struct's fields by position, so their order here must follow
    // its declaration.
    found.push_back({pid, process.pbi_start_tvsec, process.pbi_start_tvusec, identity, info->identifier, bundlePath,
                     *executable});
  }
  // The pid settles ties between processes with the same start time, which keeps the order stable
  // from call to call.
  std::sort(found.begin(), found.end(), [](const RunningApplication& a, const RunningApplication& b) {
    return std::tie(a.startSeconds, a.startMicroseconds, a.pid) < std::tie(b.startSeconds, b.startMicroseconds, b.pid);
  });
  return found;
}

// True means that the signal was delivered, not that the application has ended; it may handle
// SIGTERM in its own time.
bool requestQuit(const RunningApplication& application) {
  return proc_signal_started(application.pid, application.startSeconds, application.startMicroseconds, SIGTERM,
                             application.identity) == 0;
}

}  // namespace vorne::runningapps
