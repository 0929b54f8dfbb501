// The message-tracer writer's records and the reporting manager's hand-over.

#include <chrono>
#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/core/reports/quillmark_writer.h"
#include "engine/core/reports/reporting_manager.h"
#include "framework/files/path/testing/temporary_tree.h"
#include "platform/concurrency/dispatch_group.h"
#include "platform/concurrency/dispatch_queue.h"
#include "platform/log/testing.h"
#include "platform/messagetracer/testing.h"

namespace valdrin::engine {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Takes milliseconds so that a test can give a time with a fraction of a second, which the record
// must drop.
vorne::Date at(std::chrono::milliseconds sinceEpoch) {
  return vorne::Date(std::chrono::duration_cast<vorne::Date::duration>(sinceEpoch));
}

// The expected text of the report's own time. The tests read it back from the report because the
// constructor takes no time that they could fix beforehand.
std::string actionedSeconds(const ZNKEventReport& report) {
  return std::to_string(
      std::chrono::duration_cast<std::chrono::seconds>(report.actionedTime().time_since_epoch()).count());
}

// Turns the flat list of key, value, key, value into pairs, so 44 strings give 22 pairs. The bound
// i + 1 < size leaves out a last key that has no value instead of reading past the end.
Pairs paired(const std::vector<std::string>& list) {
  Pairs pairs;
  for (std::size_t i = 0; i + 1 < list.size(); i += 2) pairs.emplace_back(list[i], list[i + 1]);
  return pairs;
}

// Compares the whole record at once, so a missing key, a renamed one or a changed order fails just
// as a wrong value does. With a default entry, the texts that are filled come from the report
// itself, apart from the version, which is the "TEST" that znkVersion falls back to.
TEST(QuillmarkWriter, AnEntryWithNoOptionalFieldsStillHasAll22Keys) {
  const ZNKEventReport report("process_kill", "attempted", "UVQ.Test.A", "en_US", "Europe/Berlin");
  EXPECT_EQ(paired(QuillmarkZNKReportWriter::logEventRecord(report, ZNKFileInfo())),
            (Pairs{{"com.orvel.message.bundle_identifier", ""},
                   {"com.orvel.message.cdhash", ""},
                   {"com.orvel.message.data_field", ""},
                   {"com.orvel.message.data_field_hash", ""},
                   {"com.orvel.message.event_status", "attempted"},
                   {"com.orvel.message.event_type", "process_kill"},
                   {"com.orvel.message.file_actioned_timestamp", actionedSeconds(report)},
                   {"com.orvel.message.file_created_timestamp", "0"},
                   {"com.orvel.message.file_hash", ""},
                   {"com.orvel.message.file_modified_timestamp", "0"},
                   {"com.orvel.message.file_name", ""},
                   {"com.orvel.message.file_signed_timestamp", "0"},
                   {"com.orvel.message.file_size", "0"},
                   {"com.orvel.message.file_type", ""},
                   {"com.orvel.message.hash_type", "0"},
                   {"com.orvel.message.is_code_signature_valid", "false"},
                   {"com.orvel.message.is_code_signed", "false"},
                   {"com.orvel.message.locale", "en_US"},
                   {"com.orvel.message.malware_family", "UVQ.Test.A"},
                   {"com.orvel.message.team_id", ""},
                   {"com.orvel.message.timezone", "Europe/Berlin"},
                   {"com.orvel.message.znk_version", "TEST"}}));
}

TEST(QuillmarkWriter, FieldsAreWrittenAsTheirTexts) {
  const ZNKEventReport report("detection", "detected", "UVQ.Test.A", "en_US", "UTC");
  ZNKFileInfo entry;
  entry.bundleId = "com.evil.tool";
  entry.cdHash = std::string(40, 'a');
  entry.customDataString = "extra";
  entry.customDataHash = "extrahash";
  entry.createdTime = at(std::chrono::milliseconds(-1500));  // cut toward zero
  entry.modifiedTime = at(std::chrono::milliseconds(1900));
  entry.fileSignedTime = at(std::chrono::milliseconds(1700000000123));
  entry.fileHash = std::string(64, 'b');
  // The "%@" has to arrive unchanged; it would not if the name were ever used as a format string.
  entry.fileName = "~/Library/evil %@";
  // This is 2 to the power of 32, one more than an unsigned 32-bit number can hold, so a size cut
  // to 32 bits would be written as 0.
  entry.fileSize = 4294967296;
  entry.fileType = "public.unix-executable";
  entry.cdHashType = 1;
  // The two signature flags get different values so that a mix-up of their keys shows.
  entry.isCodeSignatureValid = false;
  entry.isCodeSigned = true;
  entry.teamId = "EVILTEAM";
  const Pairs record = paired(QuillmarkZNKReportWriter::logEventRecord(report, entry));
  ASSERT_EQ(record.size(), 22u);
  // Finds a value by the last part of its key. An absent key answers "<missing>", which none of
  // the expectations below accept, so it cannot pass for an empty field.
  const auto value = [&record](const std::string& key) {
    for (const auto& [k, v] : record) {
      if (k == "com.orvel.message." + key) return v;
    }
    return std::string("<missing>");
  };
  EXPECT_EQ(value("bundle_identifier"), "com.evil.tool");
  EXPECT_EQ(value("data_field"), "extra");
  EXPECT_EQ(value("data_field_hash"), "extrahash");
  // -1500 ms is written as -1, where rounding down would give -2; 1900 ms is written as 1, where
  // rounding to the nearest second would give 2.
  EXPECT_EQ(value("file_created_timestamp"), "-1");
  EXPECT_EQ(value("file_modified_timestamp"), "1");
  EXPECT_EQ(value("file_signed_timestamp"), "1700000000");
  EXPECT_EQ(value("file_name"), "~/Library/evil %@");
  EXPECT_EQ(value("file_size"), "4294967296");
  EXPECT_EQ(value("hash_type"), "1");
  EXPECT_EQ(value("is_code_signature_valid"), "false");
  EXPECT_EQ(value("is_code_signed"), "true");
  EXPECT_EQ(value("team_id"), "EVILTEAM");
}

// The folder and the file in it are one entry each, the folder first, so one write gives two
// records. The report is made as "attempted" and changed to "succeeded" before the write, so the
// records must take the status the report has when it is written.
TEST(QuillmarkWriter, WritesOneRecordPerEntryWithTheStatusSetLast) {
  valdrin::testing::TemporaryTree tree;
  tree.file("Evil/a", "a");
  const auto report = ZNKEventReport::makeReport(tree.path("Evil"), "file_removal", "attempted", "UVQ.Test.A");
  ASSERT_TRUE(report);
  report->setEventStatus("succeeded");
  vorne::messagetracer::testing::CapturedRecords tracer;
  const auto writer = QuillmarkZNKReportWriter::shared();
  EXPECT_TRUE(writer->write(*report));
  const auto records = tracer.records();
  ASSERT_EQ(records.size(), 2u);
  for (const auto& record : records) {
    EXPECT_EQ(record.domain, "com.orvel.znkv3.log_event");
    EXPECT_EQ(record.level, 5);
    EXPECT_EQ(record.values.size(), 22u);
    EXPECT_EQ(record.value("com.orvel.message.event_status"), "succeeded");
    EXPECT_EQ(record.value("com.orvel.message.event_type"), "file_removal");
    EXPECT_EQ(record.value("com.orvel.message.file_actioned_timestamp"), actionedSeconds(*report));
  }
  EXPECT_EQ(records[0].value("com.orvel.message.file_name"), tree.path("Evil"));
  EXPECT_EQ(records[1].value("com.orvel.message.file_name"), tree.path("Evil/a"));
  // The folder counts as 0 bytes, and the file as 1 because its content is the single letter "a".
  EXPECT_EQ(records[0].value("com.orvel.message.file_size"), "0");
  EXPECT_EQ(records[1].value("com.orvel.message.file_size"), "1");

  // A report without entries counts as written; a binary is refused.
  const ZNKEventReport empty("detection", "detected", "UVQ.Test.A", "en_US", "UTC");
  EXPECT_TRUE(writer->write(empty));
  EXPECT_FALSE(writer->write(vorne::Data{1, 2, 3}));
  // Still the two records of the first write, so neither the empty report nor the binary added
  // one.
  EXPECT_EQ(tracer.records().size(), 2u);
  EXPECT_EQ(writer->name(), "com.orvel.ZNK.reporting.QuillmarkWriter");
  EXPECT_TRUE(writer->isActive());
  EXPECT_FALSE(writer->acceptsBinaries());
}

// A writer that remembers the families of the reports it was given.
class RecordingWriter : public ZNKReportWriter {
 public:
  // The list of calls is held by reference: it must outlive the writer, and writers given the same
  // list show in it the order in which they were called.
  RecordingWriter(std::string name, bool active, std::vector<std::string>& calls)
      : name_(std::move(name)), active_(active), calls_(calls) {}
  std::string name() const override { return name_; }
  bool isActive() const override { return active_; }
  bool acceptsBinaries() const override { return true; }
  bool write(const ZNKEventReport& report) override {
    calls_.push_back(name_ + " " + report.malwareFamily());
    // Answers false so that a manager which stopped at the first refusal would never reach the
    // writer after this one.
    return false;
  }
  bool write(const vorne::Data&) override { return true; }

 private:
  std::string name_;
  bool active_;
  std::vector<std::string>& calls_;
};

// "idle" must be missing from the calls because it is inactive, and "last" must be there although
// "first" answered false.
TEST(ReportingManager, HandsReportsToTheActiveWritersInOrder) {
  std::vector<std::string> calls;
  ZNKReportingManager manager({std::make_shared<RecordingWriter>("first", true, calls),
                               std::make_shared<RecordingWriter>("idle", false, calls),
                               std::make_shared<RecordingWriter>("last", true, calls)});
  manager.submitReport(std::make_shared<ZNKEventReport>("detection", "detected", "UVQ.Test.A", "en_US", "UTC"));
  // The captures begin after the first submission, so they see the null report alone. Its debug
  // line is expected not to be among the captured messages.
  vorne::log::testing::CapturedLog log;
  vorne::messagetracer::testing::CapturedRecords tracer;
  manager.submitReport(nullptr);
  EXPECT_THAT(calls, ElementsAre("first UVQ.Test.A", "last UVQ.Test.A"));
  EXPECT_THAT(log.messages(), IsEmpty());
  EXPECT_THAT(tracer.records(), IsEmpty());

  const auto& writers = ZNKReportingManager::shared().currentWriters();
  ASSERT_EQ(writers.size(), 1u);
  // Compares pointers, so the manager must hold the shared writer itself and not a second one of
  // the same class.
  EXPECT_EQ(writers[0], QuillmarkZNKReportWriter::shared());
}

TEST(ReportingManager, SubmissionErrorTexts) {
  const struct {
    ZNKReportSubmissionError::Case errorCase;
    const char* text;
  } cases[] = {
      {ZNKReportSubmissionError::NoActiveWriter, "No active ZNKReportWriter"},
      {ZNKReportSubmissionError::WritersDoNotAcceptBinaries, "No active writer accepts binaries"},
      {ZNKReportSubmissionError::NullReport, "Submitted report was null"},
  };
  for (const auto& c : cases) {
    const ZNKReportSubmissionError error(c.errorCase);
    EXPECT_EQ(error.text(), c.text);
    EXPECT_EQ(error.domain(), "ZNKCore.ZNKReportSubmissionError");
    // The code is the enum's own value, so reordering the cases would change the codes that
    // callers see.
    EXPECT_EQ(error.code(), c.errorCase);
    EXPECT_EQ(error, ZNKReportSubmissionError(c.errorCase));
    EXPECT_EQ(std::hash<ZNKReportSubmissionError>()(error), std::hash<ZNKReportSubmissionError>()(error));
  }
}

// Each of 64 tasks makes its own report on the same tree and submits it through the shared
// manager. The folder and its two files are three entries, so 64 reports must give 192 records.
TEST(ReportingManager, ConcurrentSubmissionsWriteWholeRecords) {
  valdrin::testing::TemporaryTree tree;
  tree.file("Evil/a", "a");
  tree.file("Evil/b", "b");
  vorne::messagetracer::testing::CapturedRecords tracer;
  constexpr int kSubmitters = 64;
  const auto queue = vorne::DispatchQueue::concurrent("reports-test");
  vorne::DispatchGroup group;
  for (int submitter = 0; submitter < kSubmitters; ++submitter) {
    // The submitter's number is copied because the loop goes on changing it. The tree is taken by
    // reference, which holds only because group.wait() returns before the tree goes out of scope.
    group.async(queue, [&tree, submitter] {
      ZNKReportingManager::shared().submitReport(ZNKEventReport::makeReport(
          tree.path("Evil"), "detection", "detected", "UVQ.Submitter." + std::to_string(submitter)));
    });
  }
  group.wait();
  const auto records = tracer.records("com.orvel.znkv3.log_event");
  ASSERT_EQ(records.size(), 3u * kSubmitters);
  // A multiset keeps repeated names, so the three records of a report count as 3. A record lost or
  // given another report's family would leave at least one submitter with a different count.
  std::multiset<std::string> families;
  for (const auto& record : records) {
    ASSERT_EQ(record.values.size(), 22u);
    families.insert(record.value("com.orvel.message.malware_family").value_or(""));
  }
  for (int submitter = 0; submitter < kSubmitters; ++submitter) {
    EXPECT_EQ(families.count("UVQ.Submitter." + std::to_string(submitter)), 3u);
  }
}

}  // namespace
}  // namespace valdrin::engine
