/*
 * Builds event reports and fills them with descriptions of files. The factories create a report,
 * then call add() for its target, and turn failures there into a logged null result. add()
 * describes the target first and walks below it only when the path itself is a real folder.
 * Rebuilding from an archive restores the texts alone and never touches the file system.
 */
#include "engine/core/reports/event_report.h"

#include <sys/stat.h>

#include <chrono>

#include "engine/core/logging/engine_log.h"
#include "engine/core/reports/event_report_error.h"
#include "engine/core/reports/folder_walk.h"
#include "engine/core/reports/report_environment.h"

namespace valdrin::engine {

// The time is taken here, before add() examines any file, so a long folder walk does not shift it.
ZNKEventReport::ZNKEventReport(std::string eventType, std::string eventStatus, std::string malwareFamily,
                               std::string locale, std::string timezone)
    : eventType_(std::move(eventType)),
      eventStatus_(std::move(eventStatus)),
      actionedTime_(std::chrono::system_clock::now()),
      malwareFamily_(std::move(malwareFamily)),
      locale_(std::move(locale)),
      timezone_(std::move(timezone)),
      znkVersion_(engine::znkVersion()) {}

std::shared_ptr<ZNKEventReport> ZNKEventReport::makeReport(const vorne::FileURL& url, std::string eventType,
                                                           std::string eventStatus,
                                                           std::string malwareFamily) noexcept {
  try {
    auto report = std::make_shared<ZNKEventReport>(std::move(eventType), std::move(eventStatus),
                                                   std::move(malwareFamily), currentLocaleIdentifier(),
                                                   currentTimeZoneIdentifier());
    // The inner handler logs the error's own text. The outer one catches whatever else is thrown,
    // such as a failed allocation, because an exception leaving a noexcept function would end the
    // program.
    try {
      report->add(url);
    } catch (const ZNKEventReportError& error) {
      debugLog(error.text());
      return nullptr;
    }
    return report;
  } catch (...) {
    debugLog("Unknown error populating ZNKEventReport");
    return nullptr;
  }
}

std::shared_ptr<ZNKEventReport> ZNKEventReport::makeReport(const std::string& path, std::string eventType,
                                                           std::string eventStatus,
                                                           std::string malwareFamily) noexcept {
  const auto url = vorne::FileURL::fromPath(path);
  if (!url) {
    // The empty path, or one holding a NUL byte: nothing can be there.
    debugLog("The target file does not exist: " + path);
    return nullptr;
  }
  return makeReport(*url, std::move(eventType), std::move(eventStatus), std::move(malwareFamily));
}

std::shared_ptr<ZNKEventReport> ZNKEventReport::fromArchive(const vorne::Value& archive) {
  std::vector<std::string> texts;
  // The key order must match the constructor's parameters, since the texts are passed on by index:
  // texts[2] is the malware family. Time and version are not read from the archive, so they are
  // those of this call.
  for (const char* key : {"eventType", "eventStatus", "malwareFamily", "locale", "timezone"}) {
    const vorne::Value* value = archive.find(key);
    if (!value || !value->asString()) return nullptr;
    texts.push_back(*value->asString());
  }
  return std::make_shared<ZNKEventReport>(texts[0], texts[1], texts[2], texts[3], texts[4]);
}

void ZNKEventReport::add(const vorne::FileURL& url) {
  // Whether something is there is asked of what a link points to: a dangling
  // link is nothing.
  struct stat target {};
  // Thrown before `files_` is touched, so a missing target leaves the report as it was.
  if (::stat(url.path().c_str(), &target) != 0) throw ZNKEventReportError::fileDoesNotExist(url);
  // A target that exists but cannot be described is only logged; if it is a folder, its contents
  // are still added.
  if (auto info = ZNKFileInfo::make(url)) {
    files_.push_back(std::move(info));
  } else {
    debugLog("Unable to get ZNKFileInfo for URL");
  }
  if (!S_ISDIR(target.st_mode)) return;
  // A folder a link leads to is described, not walked: a planted link to "/"
  // must not make the engine read the whole machine.
  struct stat own {};
  // stat() followed the link and lstat() does not. For a link to a folder the first reports a
  // directory and the second a link, so the walk stops here with the target's own entry kept.
  if (::lstat(url.path().c_str(), &own) != 0 || !S_ISDIR(own.st_mode)) {
    debugLog("Not walking the folder a link leads to: " + url.text());
    return;
  }
  // The folder's own entry is already in the list, so its contents follow it: a folder holding one
  // regular file gives the folder, then the file.
  internal::appendFolderContents(url, files_);
}

}  // namespace valdrin::engine
