#pragma once
// What every analytics event shares: the protocol, the base class that logs and
// hands (name, payload) to the analytics sink, and the payload helpers.

#include <optional>
#include <string>

#include "common/completion_status.h"
#include "framework/runtime/logger/logger.h"
#include "framework/runtime/logger/structured_logger.h"
#include "platform/values/value.h"

namespace valdrin {

class VDEventProtocol {
 public:
  virtual ~VDEventProtocol() = default;
  virtual void send() = 0;
};

// A payload: text keys to text, signed, unsigned 64-bit, double, Boolean or
// list-of-texts values.
using VDEventPayload = vorne::Dictionary;

class VDEventTessimar : public virtual VDEventProtocol {
 public:
  explicit VDEventTessimar(std::string eventName);
  // An event released unsent leaves one fault line; it is never sent on release.
  ~VDEventTessimar() override;
  VDEventTessimar(const VDEventTessimar&) = delete;
  VDEventTessimar& operator=(const VDEventTessimar&) = delete;

  // "VDEventTessimar[<eventName>]".
  virtual std::string description() const;

  // Logs the payload (info, not public), sets sentDate and hands the name and
  // payload to the sink. No guard: a second call sends again.
  void send() override;

  std::string eventName;
  VDLogger logger;
  VDStructuredLogger structuredLogger;
  vorne::Date creationDate;
  std::optional<vorne::Date> sentDate;
  VDEventPayload eventPayload;
};

// Sets `key` to `value` when present, else removes it: an optional entry whose
// source gives nothing is left out, never sent empty.
void setPayloadValue(const std::optional<vorne::Value>& value, const std::string& key, VDEventPayload& payload);

// Sets "status_code" to the case name of the status's code (not the number)
// and "status_message" to its description.
void setStatusEntries(const ValdrinPluginCompletionStatus& status, VDEventPayload& payload);

// The lower-case underscore analytics name of the status's code; "unknown"
// for any code without one. Consumers rely on these exact texts.
std::string completionStatusTelemetryName(const ValdrinPluginCompletionStatus& status);

}  // namespace valdrin
