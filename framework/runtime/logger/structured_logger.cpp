#include "framework/runtime/logger/structured_logger.h"

namespace valdrin {

VDStructuredLogger::VDStructuredLogger(const std::string& category)
    : VDLogger(kFrameworkLogSubsystem, category + ".structured") {}

VDStructuredLogger::VDStructuredLogger(const std::string& subsystem, const std::string& category)
    : VDLogger(subsystem, category) {}

VDStructuredLogger::VDStructuredLogger(VDLogHandle log) : VDLogger(std::move(log)) {}

void VDStructuredLogger::logEncoded(const vorne::json::Json& json) {
  // vorne::json::write throws EncodingError for values with no JSON form;
  // logJson swallows it.
  const std::string line = vorne::json::write(json);
  write(vorne::log::Type::Default, line, /*isPublic=*/true);
}

}  // namespace valdrin
