#pragma once
// For tests: redirects this process's log entries to a private temporary file
// for the life of the object and reads them back as entries, so a test can
// assert on the lines a component logs without touching the system log.
//
// A program that links this library drops its entries outside a CapturedLog
// (from before main, so death-test children and forgotten captures too): a
// host test never writes the host's system log. Its captures, and those of
// the processes it starts, lie in one folder that the program removes when it
// exits, so a child that dies holding a capture leaves nothing behind.

#include <sys/types.h>

#include <string>
#include <vector>

#include "platform/log/entry.h"
#include "platform/log/reader.h"

namespace vorne::log::testing {

class CapturedLog {
 public:
  CapturedLog();
  ~CapturedLog();
  CapturedLog(const CapturedLog&) = delete;
  CapturedLog& operator=(const CapturedLog&) = delete;

  const std::string& path() const { return path_; }

  // Every entry written since the capture began, private text redacted
  // unless the options ask for it.
  std::vector<Entry> entries(const ReadOptions& options = {}) const;

  // The messages of those entries, in order.
  std::vector<std::string> messages(const ReadOptions& options = {}) const;

 private:
  std::string directory_;
  std::string path_;
  pid_t owner_;  // the process that made the folder and alone removes it
};

}  // namespace vorne::log::testing
