/*
 * Writes messages through one log handle, made on the first call.
 */
#include "platform/qrel/qrel_log.h"

namespace vorne::qrel {

void logMessage(log::Type type, std::string_view message) {
  static const log::Log handle("com.orvel.qrel", "connection");
  handle.write(type, message);
}

}  // namespace vorne::qrel
