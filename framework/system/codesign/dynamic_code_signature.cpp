/*
 * Builds a signature from a running process in two lookups: the process id gives the running code,
 * and the running code gives the static code. The static code and an entry for its path go to the
 * base class, so inherited answers work on the executable, while both validity checks ask the
 * running code. Construction either completes both halves or throws.
 */
#include "framework/system/codesign/dynamic_code_signature.h"

#include "framework/runtime/utilities/error_text.h"
#include "framework/system/codesign/code_signature_error.h"
#include "framework/system/codesign/links.h"
#include "framework/system/codesign/validity_flags.h"
#include "framework/system/process/process.h"

namespace valdrin {

VDDynamicCodeSignature::VDDynamicCodeSignature(std::shared_ptr<VDProcessProtocol> process)
    : VDStaticCodeSignature("VDDynamicCodeSignature") {
  // Fetched before the null check, so a program with no links gets InternalError here whatever
  // process it passes.
  const auto links = codeSignatureLinks();
  if (!process) throw VDCodeSignatureError(VDCodeSignatureError::GenericFailure);
  const std::string processText = process->description();
  // Logs and returns the error, so each throw stays visible where it happens. It uses a copy of
  // the description, which stays usable once process has been moved from.
  auto fail = [&](const std::string& what, std::int32_t status) {
    logger().error(what + processText + ": " + SecurityFrameworkErrorToString(status), false);
    return VDCodeSignatureError(codeSignatureErrorFromStatus(status));
  };

  std::shared_ptr<vorne::RunningCode> running;
  std::int32_t status = vorne::RunningCode::forProcess(process->getPid(), running, codeSigningPaths());
  if (status != vorne::kStatusSuccess) throw fail("Failed to get code signature for ", status);
  if (!running) {
    logger().critical("Failed to get code object for " + processText, false);
    throw VDCodeSignatureError(VDCodeSignatureError::GenericFailure);
  }
  dynamicCode_ = std::move(running);

  std::shared_ptr<vorne::StaticCode> code;
  status = dynamicCode_->copyStaticCode(code);
  if (status != vorne::kStatusSuccess) throw fail("Failed to get static code signature for ", status);
  // A success status does not prove there is an object, so null is refused separately.
  if (!code) {
    logger().error("Failed to get static code for " + processText + ": " + SecurityFrameworkErrorToString(status),
                   false);
    throw VDCodeSignatureError(VDCodeSignatureError::GenericFailure);
  }

  // The service answers the file path of static code without a status of its
  // own: an empty path is its "no URL".
  process_ = std::move(process);
  // Read while code still owns the object; setStaticCode takes it below.
  const std::string executable = code->path().string();
  if (executable.empty()) {
    logger().error("Path is nil " + processText, false);
    throw VDCodeSignatureError(VDCodeSignatureError::GenericFailure);
  }
  setPath(links->entryAtPath(executable));
  setStaticCode(std::move(code));
}

std::string VDDynamicCodeSignature::description() {
  return "VDDynamicCodeSignature[" + (process_ ? process_->description() : std::string()) + "]";
}

bool VDDynamicCodeSignature::isValid(std::uint32_t flags, const vorne::Requirement* requirement) {
  logger().signpostBegin("getValid");
  // Without running code, as after setDynamicCode(nullptr), the answer is false and the service is
  // not asked.
  const bool valid = dynamicCode_ && codeSignatureErrorFromStatus(dynamicCode_->checkValidity(flags, requirement)) ==
                                         VDCodeSignatureError::Success;
  logger().signpostEnd("getValid");
  return valid;
}

bool VDDynamicCodeSignature::isValid() { return isValid(dynamicValidityFlags(runningVorneVersion()), nullptr); }

}  // namespace valdrin
