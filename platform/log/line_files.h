#pragma once
// Inside the platform: the files of the sinks that record one JSON line per
// record beside the unified log (the analytics sink, the message tracer), with
// the log's file rules (location.h). Each sink has a file for root writers and
// one per user in the users' folder, named "<uid><suffix>".

#include <sys/types.h>

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/log/location.h"
#include "platform/posix/unique_fd.h"

namespace vorne::log::internal {

struct LineFiles {
  std::string_view systemName;  // root's file in the log folder
  std::string_view userSuffix;  // after "<uid>" in the users' folder
};

// Appends `line` and a line break with one write call: appends of one call are
// not interleaved with other writers' appends. A short write is not continued,
// since a second call could land after another process's line.
void writeWholeLine(int fd, std::string line);

// Appends `line` as a writer with the process's effective uid in `location`.
// A file that cannot be used loses the line; errno is left as it was.
void appendLine(const LogLocation& location, const LineFiles& files, std::string line) noexcept;

// The one file at `path` (a test destination, made when missing), open for
// appending: never through a link, only a regular file; invalid otherwise.
UniqueFd openTestFile(const std::string& path);

// Appends `line` to the one file at `path` (a test destination, made when
// missing): never through a link, only to a regular file.
void appendLineToFile(const std::string& path, std::string line) noexcept;

// A sink's test destination: when set, the one file every line of the process
// goes to, whatever the writer's uid. Safe from any thread.
class TestDestination {
 public:
  std::optional<std::string> get() const {
    std::lock_guard guard(lock_);
    return path_;
  }
  void set(std::optional<std::string> path) {
    std::lock_guard guard(lock_);
    path_ = std::move(path);
  }

 private:
  mutable std::mutex lock_;
  std::optional<std::string> path_;
};

// Calls `take` with every line of root's file in `location`, then of every
// users' file the reader may list and read (regular, one name, owned by the
// uid it is named after), in uid order, with that uid as the owner. Throws
// ReadError when root's file cannot be read.
using TakeLine = std::function<void(std::string_view line, std::optional<uid_t> owner)>;
void forEachLineIn(const LogLocation& location, const LineFiles& files, const TakeLine& take);

// Calls `take` with every line of the regular file at `path` (no owner).
// Throws ReadError when it cannot be read.
void forEachLineOfFile(const std::string& path, const TakeLine& take);

}  // namespace vorne::log::internal
