/*
 * Runs a remediator and turns an exception from it into a reported failure before asking for the
 * final status.
 */
#include "plugins/frame/remediation_run.h"

#include <exception>
#include <string>

#include "framework/runtime/utilities/error_text.h"

namespace valdrin {
namespace {

// Rethrows the exception being handled to sort it by type, so it must be called from inside a
// catch block; elsewhere the bare throw ends the process.
std::string currentErrorText() {
  try {
    throw;
  } catch (const ValdrinPluginCompletionStatus& status) {
    return status.description();
  } catch (const std::exception& error) {
    return ErrorToString(error);
  } catch (...) {
    return "unknown error";
  }
}

}  // namespace

ValdrinPluginCompletionStatus runRemediator(dsl::Remediator& remediator, std::string_view errorPrefix) {
  try {
    remediator.remediate();
  } catch (...) {
    remediator.statusReports().report(ValdrinPluginCompletionStatus(
        ValdrinPluginCompletionStatus::Code::Fail, std::string(errorPrefix) + currentErrorText()));
  }
  return remediator.statusReports().finalStatus();
}

}  // namespace valdrin
