/*
 * Builds YARA errors from a case and an optional text, stamping each with the process-wide domain
 * current at that moment. The domain sits behind one mutex and is handed out as a copy, so threads
 * may rename it while others create errors.
 */
#include "framework/files/yara/yara_error.h"

#include <mutex>

namespace valdrin {
namespace {

std::mutex& domainLock() {
  static std::mutex lock;
  return lock;
}

std::string& domainText() {
  static std::string domain = YaraError::kDefaultDomain;
  return domain;
}

}  // namespace

std::string YaraError::errorDomain() {
  std::lock_guard guard(domainLock());
  return domainText();
}

void YaraError::setErrorDomain(std::string domain) {
  std::lock_guard guard(domainLock());
  domainText() = std::move(domain);
}

YaraError YaraError::failedToCompile(const std::string& message) { return YaraError(FailedToCompile, message); }

YaraError::YaraError(Case errorCase) : YaraError(errorCase, {}) {}

// The base is initialised before the members, so it reads `message` before the move empties it. An
// empty text makes the base carry the case name while message() stays empty.
YaraError::YaraError(Case errorCase, std::string message)
    : Error(errorDomain(), static_cast<std::int64_t>(errorCase), message.empty() ? caseName(errorCase) : message),
      case_(errorCase),
      message_(std::move(message)) {}

std::string YaraError::caseName(Case errorCase) {
  switch (errorCase) {
    case FailedToCompile: return "FailedToCompile";
    case FailedToGetCompiledRules: return "FailedToGetCompiledRules";
    case FailedToScan: return "FailedToScan";
    case InternalError: return "InternalError";
    case YaraMetaTypeError: return "YaraMetaTypeError";
  }
  return "Unknown";
}

}  // namespace valdrin
