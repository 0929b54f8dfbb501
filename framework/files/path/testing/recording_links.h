#pragma once
// For tests: path events that are recorded instead of sent, installed with
// a path API of their own.

#include <memory>
#include <string>
#include <vector>

#include "framework/files/path/path_api.h"
#include "framework/files/path/path_links.h"

namespace valdrin::testing {

struct RecordedPathEvent {
  std::string path;
  std::vector<VDPathEventAction> actions;
  std::vector<ValdrinPluginCompletionStatus> statuses;
  int sent = 0;
};

class RecordedPathEventReport : public VDPathEventReport {
 public:
  explicit RecordedPathEventReport(std::shared_ptr<RecordedPathEvent> record) : record_(std::move(record)) {}
  void setAction(VDPathEventAction action) override { record_->actions.push_back(action); }
  void setStatus(const ValdrinPluginCompletionStatus& status) override { record_->statuses.push_back(status); }
  void send() override { ++record_->sent; }

 private:
  std::shared_ptr<RecordedPathEvent> record_;
};

// Installs a fresh path API and an event recorder for its life; removes both after.
class RecordingFileAPILinks {
 public:
  explicit RecordingFileAPILinks(VDFileAPILinks extra = {}) : api(std::make_shared<ValdrinPluginAPIPath>()) {
    extra.pathAPI = api;
    extra.pathEvents = [events = events_](VDPluginPathProtocol& entry) {
      auto record = std::make_shared<RecordedPathEvent>();
      record->path = entry.getPath();
      events->push_back(record);
      return std::make_shared<RecordedPathEventReport>(record);
    };
    installFileAPILinks(std::move(extra));
  }
  ~RecordingFileAPILinks() { installFileAPILinks({}); }

  const std::vector<std::shared_ptr<RecordedPathEvent>>& events() const { return *events_; }

  std::shared_ptr<ValdrinPluginAPIPath> api;

 private:
  std::shared_ptr<std::vector<std::shared_ptr<RecordedPathEvent>>> events_ =
      std::make_shared<std::vector<std::shared_ptr<RecordedPathEvent>>>();
};

}  // namespace valdrin::testing
