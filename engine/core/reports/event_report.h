#pragma once
// ZNKEventReport: one detection or remediation event of the removal engine
// with the metadata of the file or folder concerned, captured when the report
// is built. A report on a folder describes the folder and everything below
// it. Creators build it with makeReport, may replace its status, and hand it
// to ZNKReportingManager::shared()->submitReport (reporting_manager.h).
//
// A report is confined to the thread that builds it until it is submitted;
// reports share nothing, so workers may build theirs at the same time.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/reports/file_info.h"
#include "platform/values/file_url.h"
#include "platform/values/value.h"

namespace valdrin::engine {

// The event vocabulary the engine's callers share.
inline constexpr std::string_view eventTypeDetection = "detection";
inline constexpr std::string_view eventStatusDetected = "detected";
inline constexpr std::string_view eventStatusAttempted = "attempted";

class ZNKEventReport {
 public:
  // The designated constructor: the five texts, the time of construction, the
  // program's version, schema 2 and no files.
  ZNKEventReport(std::string eventType, std::string eventStatus, std::string malwareFamily, std::string locale,
                 std::string timezone);

  // A report on the URL with the current locale and time zone, or nothing
  // (after one debugLog) when nothing exists there or it cannot be
  // described. Never throws.
  static std::shared_ptr<ZNKEventReport> makeReport(const vorne::FileURL& url, std::string eventType,
                                                    std::string eventStatus, std::string malwareFamily) noexcept;
  // The same for a path text, made into a file URL first.
  static std::shared_ptr<ZNKEventReport> makeReport(const std::string& path, std::string eventType,
                                                    std::string eventStatus, std::string malwareFamily) noexcept;

  // A report from the project's keyed archive: a dictionary with the texts
  // "eventType", "eventStatus", "malwareFamily", "locale" and "timezone".
  // Nothing when one is missing or is not text; the report holds no files.
  static std::shared_ptr<ZNKEventReport> fromArchive(const vorne::Value& archive);

  // Appends the entry of the path (a last component that is a link described
  // by what it points to) and, for a real folder, one entry for every regular
  // file and folder below it, in pre-order with names sorted. Links, sockets,
  // FIFOs and devices below it have none, and a folder reached through a
  // link is not walked. Throws ZNKEventReportError::FileDoesNotExist (files
  // unchanged) when nothing is at the path.
  void add(const vorne::FileURL& url);

  const std::string& eventType() const { return eventType_; }
  const std::string& eventStatus() const { return eventStatus_; }
  // Creators record the outcome of their action here before submitting.
  void setEventStatus(std::string status) { eventStatus_ = std::move(status); }
  vorne::Date actionedTime() const { return actionedTime_; }
  const std::string& malwareFamily() const { return malwareFamily_; }
  const std::string& locale() const { return locale_; }
  const std::string& timezone() const { return timezone_; }
  const std::string& znkVersion() const { return znkVersion_; }
  std::int64_t schemaVersion() const { return schemaVersion_; }
  const std::vector<std::shared_ptr<const ZNKFileInfo>>& files() const { return files_; }

 private:
  std::string eventType_;
  std::string eventStatus_;
  vorne::Date actionedTime_;
  std::string malwareFamily_;
  std::string locale_;
  std::string timezone_;
  std::string znkVersion_;
  std::int64_t schemaVersion_ = 2;
  std::vector<std::shared_ptr<const ZNKFileInfo>> files_;
};

}  // namespace valdrin::engine
