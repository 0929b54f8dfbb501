#pragma once
// The engine's one report writer: every file entry of a report becomes one
// message-tracer record in "com.orvel.znkv3.log_event", beside the engine's
// other records. It keeps no state, so any thread may write through it.

#include <memory>
#include <string>
#include <vector>

#include "engine/core/reports/report_writer.h"

namespace valdrin::engine {

class QuillmarkZNKReportWriter : public ZNKReportWriter {
 public:
  // The one writer, made on first use.
  static std::shared_ptr<QuillmarkZNKReportWriter> shared();

  // "com.orvel.ZNK.reporting.QuillmarkWriter"
  std::string name() const override;
  bool isActive() const override { return true; }
  bool acceptsBinaries() const override { return false; }
  // One record per entry, in the order of the report's files; true, also for
  // a report without entries.
  bool write(const ZNKEventReport& report) override;
  // Refuses every binary: writes nothing and answers false.
  bool write(const vorne::Data& binary) override;

  // The 22 keys and values of the entry's record, alternating, in the
  // record's order; an absent field is "" for texts, "0" for times and
  // numbers and "false" for flags. Times are whole seconds since 1970.
  static std::vector<std::string> logEventRecord(const ZNKEventReport& report, const ZNKFileInfo& entry);
};

}  // namespace valdrin::engine
