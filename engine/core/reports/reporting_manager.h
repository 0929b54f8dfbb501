#pragma once
// ZNKReportingManager: the one place where the removal engine submits event
// reports. It hands each report to every active writer, in order.

#include <memory>
#include <vector>

#include "common/error.h"
#include "engine/core/reports/event_report.h"
#include "engine/core/reports/report_writer.h"

namespace valdrin::engine {

// The errors of report submission. The engine raises none of them: a missing
// report goes to the debug log, and a submission with no active writer
// writes nothing.
class ZNKReportSubmissionError : public Error {
 public:
  // Declaration order is the order of the codes.
  enum Case {
    NoActiveWriter,              // "No active ZNKReportWriter"
    WritersDoNotAcceptBinaries,  // "No active writer accepts binaries"
    NullReport,                  // "Submitted report was null"
  };

  static constexpr const char* kDomain = "ZNKCore.ZNKReportSubmissionError";

  explicit ZNKReportSubmissionError(Case errorCase);

  Case errorCase() const { return case_; }
  static const char* description(Case errorCase);

  friend bool operator==(const ZNKReportSubmissionError& a, const ZNKReportSubmissionError& b) {
    return a.case_ == b.case_;
  }

 private:
  Case case_;
};

class ZNKReportingManager {
 public:
  // The one manager, made on first use, with the message-tracer writer alone.
  static ZNKReportingManager& shared();

  // A manager over other writers (tests).
  explicit ZNKReportingManager(std::vector<std::shared_ptr<ZNKReportWriter>> writers);

  // Hands the report to every active writer, in order; their answers are not
  // looked at. A null report only leaves the debug line "submitReport was
  // passed a null report". Never throws. Any thread may submit.
  void submitReport(const std::shared_ptr<ZNKEventReport>& report) noexcept;

  // The writers, in the order they are asked; never changed once made.
  const std::vector<std::shared_ptr<ZNKReportWriter>>& currentWriters() const { return currentWriters_; }

 private:
  const std::vector<std::shared_ptr<ZNKReportWriter>> currentWriters_;
};

}  // namespace valdrin::engine

template <>
struct std::hash<valdrin::engine::ZNKReportSubmissionError> {
  std::size_t operator()(const valdrin::engine::ZNKReportSubmissionError& error) const {
    return std::hash<int>()(error.errorCase());
  }
};
