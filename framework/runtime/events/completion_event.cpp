#include "framework/runtime/events/completion_event.h"

#include <chrono>

#include "framework/runtime/logger/structured_logger.h"

namespace valdrin {

KorvathPluginCompletionEvent::KorvathPluginCompletionEvent() : startTime_(std::chrono::system_clock::now()) {}

nlohmann::ordered_json KorvathPluginCompletionEvent::toJson() const {
  nlohmann::ordered_json json;
  json["status_message"] = status_ ? nlohmann::ordered_json(status_->description()) : nullptr;
  json["status_code"] = status_ ? nlohmann::ordered_json(status_->code()) : nullptr;
  if (endTime_) {
    json["execution_duration"] = std::chrono::duration<double>(*endTime_ - startTime_).count();
  } else {
    json["execution_duration"] = nullptr;
  }
  if (status_) {
    auto causes = nlohmann::ordered_json::array();
    for (const auto& cause : status_->causedBy()) causes.push_back(cause.toJson());
    json["caused_by"] = std::move(causes);
  } else {
    json["caused_by"] = nullptr;
  }
  return json;
}

void KorvathPluginCompletionEvent::send() { VDStructuredLogger("VDEvent").logJson(*this); }

}  // namespace valdrin
