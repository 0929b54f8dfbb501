#include "engine/core/reports/quillmark_writer.h"

#include <chrono>

#include "engine/core/logging/engine_log.h"
#include "engine/core/logging/tracer_domains.h"

namespace valdrin::engine {
namespace {

std::string text(const std::optional<std::string>& value) { return value.value_or(""); }

// For example, 1.9 seconds after 1970 gives "1" and 1.5 seconds before gives "-1".
std::string seconds(vorne::Date time) {
  // duration_cast cuts the fraction toward zero, before 1970 as after.
  return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count());
}

// An absent time becomes "0", the same text as the first second of 1970, so a reader of the record
// cannot tell them apart.
std::string seconds(const std::optional<vorne::Date>& time) { return time ? seconds(*time) : "0"; }

std::string number(const std::optional<std::int64_t>& value) { return std::to_string(value.value_or(0)); }

// Absent and false both give "false": a document never checked for a signature reads like an
// unsigned program.
std::string flag(const std::optional<bool>& value) { return value.value_or(false) ? "true" : "false"; }

}  // namespace

std::shared_ptr<QuillmarkZNKReportWriter> QuillmarkZNKReportWriter::shared() {
  // Created on the first call and shared from then on; the language makes this initialization
  // happen once even with several threads.
  static const auto writer = std::make_shared<QuillmarkZNKReportWriter>();
  return writer;
}

std::string QuillmarkZNKReportWriter::name() const { return "com.orvel.ZNK.reporting.QuillmarkWriter"; }

std::vector<std::string> QuillmarkZNKReportWriter::logEventRecord(const ZNKEventReport& report,
                                                                  const ZNKFileInfo& entry) {
  // Keys and values alternate, so an entry must be added or removed as a pair. The keys are in
  // alphabetical order.
  return {
      "com.orvel.message.bundle_identifier",       text(entry.bundleId),
      "com.orvel.message.cdhash",                  text(entry.cdHash),
      "com.orvel.message.data_field",              text(entry.customDataString),
      "com.orvel.message.data_field_hash",         text(entry.customDataHash),
      "com.orvel.message.event_status",            report.eventStatus(),
      "com.orvel.message.event_type",              report.eventType(),
      "com.orvel.message.file_actioned_timestamp", seconds(report.actionedTime()),
      "com.orvel.message.file_created_timestamp",  seconds(entry.createdTime),
      "com.orvel.message.file_hash",               text(entry.fileHash),
      "com.orvel.message.file_modified_timestamp", seconds(entry.modifiedTime),
      "com.orvel.message.file_name",               text(entry.fileName),
      "com.orvel.message.file_signed_timestamp",   seconds(entry.fileSignedTime),
      "com.orvel.message.file_size",               number(entry.fileSize),
      "com.orvel.message.file_type",               text(entry.fileType),
      "com.orvel.message.hash_type",               number(entry.cdHashType),
      "com.orvel.message.is_code_signature_valid", flag(entry.isCodeSignatureValid),
      "com.orvel.message.is_code_signed",          flag(entry.isCodeSigned),
      "com.orvel.message.locale",                  report.locale(),
      "com.orvel.message.malware_family",          report.malwareFamily(),
      "com.orvel.message.team_id",                 text(entry.teamId),
      "com.orvel.message.timezone",                report.timezone(),
      "com.orvel.message.znk_version",             report.znkVersion(),
  };
}

// The try block is inside the loop, so one failure costs one record. The result is true even if
// records were dropped or the report has no files.
bool QuillmarkZNKReportWriter::write(const ZNKEventReport& report) {
  for (const auto& entry : report.files()) {
    try {
      writeTracerRecord(kTracerLogEventDomain, logEventRecord(report, *entry));
    } catch (...) {
      debugLog("Dropped a message-tracer record of " + std::string(kTracerLogEventDomain));
    }
  }
  return true;
}

// Raw data is refused: only reports can be written here.
bool QuillmarkZNKReportWriter::write(const vorne::Data&) { return false; }

}  // namespace valdrin::engine
