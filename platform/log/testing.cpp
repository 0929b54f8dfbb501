#include "platform/log/testing.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace vorne::log::testing {

namespace {

// Captures made by a test program and by every process it starts (death-test
// children re-run the test and die without removing anything) go into one
// folder that only the test program's own process removes, when it exits.
constexpr const char* kCaptureRootVariable = "VORNE_LOG_CAPTURE_ROOT";

std::string makeFolder(const std::string& pattern) {
  std::string path = pattern;
  return ::mkdtemp(path.data()) ? path : std::string();
}

std::string baseFolder() {
  const char* base = std::getenv("TMPDIR");
  return base && *base ? base : "/tmp";
}

class CaptureRoot {
 public:
  CaptureRoot() {
    if (const char* inherited = std::getenv(kCaptureRootVariable); inherited && *inherited) {
      path_ = inherited;
      return;
    }
    path_ = makeFolder(baseFolder() + "/vorne-log-XXXXXX");
    // Set before main, while this process has one thread.
    if (!path_.empty() && ::setenv(kCaptureRootVariable, path_.c_str(), 1) == 0) owner_ = ::getpid();
  }
  ~CaptureRoot() {
    if (owner_ != ::getpid()) return;  // another process's, or a forked child leaving
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  CaptureRoot(const CaptureRoot&) = delete;
  CaptureRoot& operator=(const CaptureRoot&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
  pid_t owner_ = -1;
};

const CaptureRoot& captureRoot() {
  static const CaptureRoot root;
  return root;
}

std::string temporaryFolder() {
  std::string folder = captureRoot().path().empty() ? std::string() : makeFolder(captureRoot().path() + "/capture-XXXXXX");
  // The root of a process that has ended is gone: a capture of one's own then.
  if (folder.empty()) folder = makeFolder(baseFolder() + "/vorne-log-XXXXXX");
  if (folder.empty()) throw std::runtime_error("cannot make a folder for the captured log");
  return folder;
}

// Runs before main in every test program that uses a capture.
const bool kSystemLogKeptAway = [] {
  setDestinationForTesting(std::string());
  captureRoot();
  return true;
}();

}  // namespace

CapturedLog::CapturedLog() : directory_(temporaryFolder()), path_(directory_ + "/system.log"), owner_(::getpid()) {
  setDestinationForTesting(path_);
}

CapturedLog::~CapturedLog() {
  setDestinationForTesting(std::string());
  if (owner_ != ::getpid()) return;  // a forked child leaves the folder to its parent
  // With the log, the segments its writers left (forked children's).
  std::error_code ignored;
  std::filesystem::remove_all(directory_, ignored);
}

std::vector<Entry> CapturedLog::entries(const ReadOptions& options) const {
  if (::access(path_.c_str(), F_OK) != 0) return {};  // nothing written yet
  return readEntries(path_, options).entries;
}

std::vector<std::string> CapturedLog::messages(const ReadOptions& options) const {
  std::vector<std::string> result;
  for (auto& entry : entries(options)) result.push_back(std::move(entry.message));
  return result;
}

}  // namespace vorne::log::testing
