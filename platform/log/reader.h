#pragma once
// Reading the log back: for the vorne-log tool and for tests.

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/log/entry.h"

namespace vorne::log {

// The log file (for the system log: system.log itself) could not be opened or
// read (missing, not a regular file, no permission).
class ReadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct ReadOptions {
  bool includePrivate = false;
  std::optional<std::string> subsystem;  // only entries of this subsystem
  std::optional<std::string> category;   // only entries of this category
};

struct ReadResult {
  std::vector<Entry> entries;  // in file order; for the system log, by time
  std::size_t malformedLines = 0;  // lines that are not entries (never written by this library)
};

// The entries of the log file at `path`. For kSystemLogPath that is the system
// log merged with every users' log (see kUserLogFolder) the reader may read,
// ordered by time, each user's entries marked with its uid; users' logs the
// reader may not read, and files there that are not a user's log, are passed
// over. Any other path (a test destination) is that one file.
// Throws ReadError when the file (system.log itself for the system log) cannot be read.
ReadResult readEntries(const std::string& path, const ReadOptions& options = {});

}  // namespace vorne::log
