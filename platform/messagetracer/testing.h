#pragma once
// For tests: sends this process's message-tracer records to a private
// temporary file for the life of the object and reads them back, so a test can
// assert on the records a component writes without touching the tracer log.

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/messagetracer/record.h"

namespace vorne::messagetracer::testing {

class CapturedRecords {
 public:
  CapturedRecords();
  ~CapturedRecords();
  CapturedRecords(const CapturedRecords&) = delete;
  CapturedRecords& operator=(const CapturedRecords&) = delete;

  const std::string& path() const { return path_; }

  // Every record written since the capture began, in order.
  std::vector<Record> records() const;

  // The records of `domain`, in order.
  std::vector<Record> records(std::string_view domain) const;

  // The values under `key` of the records of `domain`, in order; a record
  // without the key gives nothing.
  std::vector<std::string> values(std::string_view domain, std::string_view key) const;

 private:
  std::string directory_;
  std::string path_;
  pid_t owner_;  // the process that made the folder and alone removes it
};

}  // namespace vorne::messagetracer::testing
