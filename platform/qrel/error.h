#pragma once
// The errors a Qrel connection reports to a proxy's error handler.

#include <cstdint>
#include <string>

#include "common/error.h"

namespace vorne::qrel {

inline constexpr const char* kErrorDomain = "vorne.qrel";

enum class ConnectionErrorCode : std::int64_t {
  // The peer went away while the message was outstanding; a named connection
  // may be used again and reconnects on its next message.
  Interrupted = 4097,
  // The connection can never deliver again: invalidated, the name was not
  // found, or the service failed the privileged check.
  Invalid = 4099,
  // The message did not conform to the interface (locally or at the peer) or
  // was too large to send; it was not delivered.
  MessageRefused = 4101,
};

class ConnectionError : public valdrin::Error {
 public:
  ConnectionError(ConnectionErrorCode code, const std::string& text)
      : valdrin::Error(kErrorDomain, static_cast<std::int64_t>(code), text), case_(code) {}
  ConnectionErrorCode errorCase() const { return case_; }

 private:
  ConnectionErrorCode case_;
};

}  // namespace vorne::qrel
