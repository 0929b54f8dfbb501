#pragma once
// The run method every remediator plugin shares: hand the declarations to
// the executor, turn an error it throws into a failure, and answer with the
// collator's final status.
//
//   CindrelRemediator remediator(statusReports_, declarations(...));
//   return runRemediator(remediator);

#include <string_view>

#include "common/completion_status.h"
#include "dsl/executor/remediator.h"

namespace valdrin {

// remediate(); an error it throws is reported as Fail (code 1) with
// errorPrefix followed by the error's text, and the run goes on to
// finalStatus() of the remediator's collator. Nothing is logged.
ValdrinPluginCompletionStatus runRemediator(dsl::Remediator& remediator,
                                            std::string_view errorPrefix = "Error remediating: ");

}  // namespace valdrin
