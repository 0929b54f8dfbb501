/*
 * Passes each submitted report to a fixed list of writers, one after the other on the submitting
 * thread, so submitReport returns only when the last active writer has run. The shared manager
 * holds a single writer.
 */
#include "engine/core/reports/reporting_manager.h"

#include "engine/core/logging/engine_log.h"
#include "engine/core/reports/quillmark_writer.h"

namespace valdrin::engine {

ZNKReportSubmissionError::ZNKReportSubmissionError(Case errorCase)
    : Error(kDomain, errorCase, description(errorCase)), case_(errorCase) {}

const char* ZNKReportSubmissionError::description(Case errorCase) {
  switch (errorCase) {
    case NoActiveWriter:
      return "No active ZNKReportWriter";
    case WritersDoNotAcceptBinaries:
      return "No active writer accepts binaries";
    case NullReport:
      return "Submitted report was null";
  }
  // Reached only with a value outside the enum, such as one cast from an int.
  return "unknown";
}

ZNKReportingManager& ZNKReportingManager::shared() {
  static ZNKReportingManager manager({QuillmarkZNKReportWriter::shared()});
  return manager;
}

ZNKReportingManager::ZNKReportingManager(std::vector<std::shared_ptr<ZNKReportWriter>> writers)
    : currentWriters_(std::move(writers)) {}

void ZNKReportingManager::submitReport(const std::shared_ptr<ZNKEventReport>& report) noexcept {
  if (!report) {
    debugLog("submitReport was passed a null report");
    return;
  }
  for (const auto& writer : currentWriters_) {
    try {
      // The question whether a writer is active is inside the try as well, because an exception
      // leaving this noexcept function would end the program.
      if (writer->isActive()) writer->write(*report);
    } catch (...) {
      // A writer's failure is as unseen as its answer: the next still writes.
    }
  }
}

}  // namespace valdrin::engine
