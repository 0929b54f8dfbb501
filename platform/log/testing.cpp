#include "platform/log/testing.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace vorne::log::testing {

namespace {

std::string temporaryFolder() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/vorne-log-XXXXXX";
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot make a folder for the captured log");
  return pattern;
}

// Runs before main in every test program that uses a capture.
const bool kSystemLogKeptAway = [] {
  setDestinationForTesting(std::string());
  return true;
}();

}  // namespace

CapturedLog::CapturedLog() : directory_(temporaryFolder()), path_(directory_ + "/system.log") {
  setDestinationForTesting(path_);
}

CapturedLog::~CapturedLog() {
  setDestinationForTesting(std::string());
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
