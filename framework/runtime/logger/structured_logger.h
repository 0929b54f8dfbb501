#pragma once
// A logger that writes values as one compact JSON line each, always public, at
// the default type, under "<category>.structured" of the framework subsystem.

#include <exception>
#include <string>

#include "framework/runtime/logger/logger.h"
#include "platform/json/json.h"

namespace valdrin {

// A value the structured logger can write: it has a toJson() member or a
// to_json() that nlohmann's JSON type finds.
template <typename T>
concept JsonEncodable = requires(const T& value) {
  { value.toJson() } -> std::convertible_to<vorne::json::Json>;
} || std::is_constructible_v<vorne::json::Json, const T&>;

class VDStructuredLogger : public VDLogger {
 public:
  // Category "<category>.structured" of the framework subsystem.
  explicit VDStructuredLogger(const std::string& category);
  VDStructuredLogger(const std::string& subsystem, const std::string& category);
  explicit VDStructuredLogger(VDLogHandle log);

  // Writes the value's JSON form. A value that cannot be encoded is dropped
  // without a word: telemetry must never disturb the caller.
  template <JsonEncodable T>
  void logJson(const T& value) {
    try {
      if constexpr (requires { value.toJson(); }) {
        logEncoded(value.toJson());
      } else {
        logEncoded(vorne::json::Json(value));
      }
    } catch (const std::exception&) {
    }
  }

 private:
  void logEncoded(const vorne::json::Json& json);
};

}  // namespace valdrin
