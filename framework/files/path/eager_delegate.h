#pragma once
// Lets one removal go on past items that cannot be removed, and records
// one failure status per such item.

#include <vector>

#include "common/completion_status.h"
#include "common/error.h"
#include "framework/runtime/logger/logger.h"
#include "platform/values/file_url.h"

namespace valdrin {

class EagerFileManagerDelegate {
 public:
  EagerFileManagerDelegate();

  // True to go on; false when the same item fails a second time.
  bool shouldProceedAfterError(const Error& error, const vorne::FileURL& url);

  const std::vector<vorne::FileURL>& alreadyTried() const { return already_tried; }
  const std::vector<ValdrinPluginCompletionStatus>& failures() const { return failures_; }

 private:
  VDLogger logger_;
  std::vector<vorne::FileURL> already_tried;
  std::vector<ValdrinPluginCompletionStatus> failures_;
};

}  // namespace valdrin
