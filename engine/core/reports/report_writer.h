#pragma once
// ZNKReportWriter: what records submitted event reports. The reporting
// manager hands every report to each writer that is active.

#include <string>

#include "engine/core/reports/event_report.h"
#include "platform/values/value.h"

namespace valdrin::engine {

class ZNKReportWriter {
 public:
  virtual ~ZNKReportWriter() = default;

  // The writer's identifier.
  virtual std::string name() const = 0;
  // Only active writers receive reports.
  virtual bool isActive() const = 0;
  // Whether the writer takes binary submissions.
  virtual bool acceptsBinaries() const = 0;
  // Records the report; true when it was recorded.
  virtual bool write(const ZNKEventReport& report) = 0;
  // Submits a binary; true when it was accepted.
  virtual bool write(const vorne::Data& binary) = 0;
};

}  // namespace valdrin::engine
