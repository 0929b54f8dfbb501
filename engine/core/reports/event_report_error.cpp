/*
 * Builds the two report errors with fixed wording; a missing file's path enters the text only
 * through sanitizedPath, while the full URL is kept beside it for callers that need the real
 * location.
 */
#include "engine/core/reports/event_report_error.h"

#include "engine/core/logging/engine_log.h"

namespace valdrin::engine {

ZNKEventReportError::ZNKEventReportError(Case errorCase, const std::string& text, std::optional<vorne::FileURL> fileURL)
    : Error(kDomain, errorCase, text), case_(errorCase), fileURL_(std::move(fileURL)) {}

ZNKEventReportError ZNKEventReportError::fileDoesNotExist(const vorne::FileURL& fileURL) {
  return {FileDoesNotExist, "The target file does not exist: " + sanitizedPath(fileURL), fileURL};
}

ZNKEventReportError ZNKEventReportError::unknownError() {
  return {UnknownError, "An unknown error occured while generating the event report", std::nullopt};
}

}  // namespace valdrin::engine
