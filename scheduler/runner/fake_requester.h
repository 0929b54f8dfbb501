#pragma once
// A scan requester that records each request and answers from a script.

#include <deque>
#include <mutex>
#include <tuple>
#include <vector>

#include "scheduler/client/scan_requester.h"

namespace valdrin::scheduler::testing {

struct Request {
  VDPluginRunEvent event;
  VDPluginPriority priority;
  bool compat;
  friend bool operator==(const Request&, const Request&) = default;
};

class FakeRequester : public ScanRequester {
 public:
  // Answers in order; once the script is used up, every request succeeds.
  explicit FakeRequester(std::deque<bool> script = {}) : script_(std::move(script)) {}

  using ScanRequester::doScan;
  ScanResult doScan(VDPluginRunEvent event, VDPluginPriority priority, bool needsCompatInterface) override {
    std::lock_guard lock(mutex_);
    requests_.push_back({event, priority, needsCompatInterface});
    bool succeeds = true;
    if (!script_.empty()) {
      succeeds = script_.front();
      script_.pop_front();
    }
    return succeeds ? ScanResult::success() : ScanResult::failure(ValdrinError(ValdrinError::Case::needReschedule));
  }

  std::vector<Request> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  mutable std::mutex mutex_;
  std::deque<bool> script_;
  std::vector<Request> requests_;
};

}  // namespace valdrin::scheduler::testing
