#pragma once
// ZNKEventReportError: why a path could not be described in an event report.
// Report creation catches it and gives no report.

#include <optional>

#include "common/error.h"
#include "platform/values/file_url.h"

namespace valdrin::engine {

class ZNKEventReportError : public Error {
 public:
  // Declaration order is the order of the codes.
  enum Case {
    FileDoesNotExist,
    UnknownError,
  };

  static constexpr const char* kDomain = "ZNKCore.ZNKEventReportError";

  // "The target file does not exist: " and the path as reports show it.
  static ZNKEventReportError fileDoesNotExist(const vorne::FileURL& fileURL);
  // "An unknown error occured while generating the event report".
  static ZNKEventReportError unknownError();

  Case errorCase() const { return case_; }
  // The URL of FileDoesNotExist.
  const std::optional<vorne::FileURL>& fileURL() const { return fileURL_; }

 private:
  ZNKEventReportError(Case errorCase, const std::string& text, std::optional<vorne::FileURL> fileURL);
  Case case_;
  std::optional<vorne::FileURL> fileURL_;
};

}  // namespace valdrin::engine
