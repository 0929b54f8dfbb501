#pragma once
// For tests: this process's analytics events go to a file beside a captured
// log while the object lives; the file is removed afterwards.

#include <filesystem>
#include <string>
#include <vector>

#include "platform/analytics/analytics.h"
#include "platform/analytics/reader.h"
#include "platform/log/testing.h"

namespace valdrin::testing {

class CapturedAnalytics {
 public:
  explicit CapturedAnalytics(const vorne::log::testing::CapturedLog& log) : path_(log.path() + ".analytics") {
    vorne::analytics::setDestinationForTesting(path_);
  }
  ~CapturedAnalytics() {
    vorne::analytics::setDestinationForTesting(std::nullopt);
    std::filesystem::remove(path_);
  }
  CapturedAnalytics(const CapturedAnalytics&) = delete;
  CapturedAnalytics& operator=(const CapturedAnalytics&) = delete;

  const std::string& path() const { return path_; }
  std::vector<vorne::json::Json> events() const { return vorne::analytics::readEvents(path_).events; }

 private:
  std::string path_;
};

}  // namespace valdrin::testing
