#pragma once
// Reading the system log back: for the vorne-log tool and for tests.

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/log/entry.h"

namespace vorne::log {

// The log file could not be opened or read (missing, not a regular file, no permission).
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
  std::vector<Entry> entries;  // in file order
  std::size_t malformedLines = 0;  // lines that are not entries (never written by this library)
};

// Throws ReadError when the file cannot be read.
ReadResult readEntries(const std::string& path, const ReadOptions& options = {});

}  // namespace vorne::log
