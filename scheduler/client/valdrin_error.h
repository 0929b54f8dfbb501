#pragma once
// The one way a scan can fail as the scheduler sees it, and the result of a
// scan request: success, or failure carrying that error.

#include <optional>
#include <string>

#include "common/error.h"

namespace valdrin::scheduler {

class ValdrinError : public Error {
 public:
  enum class Case { needReschedule };

  static constexpr const char* kDomain = "Valdrin.ValdrinError";

  explicit ValdrinError(Case errorCase)
      : Error(kDomain, static_cast<std::int64_t>(errorCase), caseName(errorCase)), case_(errorCase) {}

  Case errorCase() const { return case_; }
  static std::string caseName(Case errorCase) {
    switch (errorCase) {
      case Case::needReschedule:
        return "needReschedule";
    }
    return "unknown";
  }

  friend bool operator==(const ValdrinError& a, const ValdrinError& b) { return a.case_ == b.case_; }

 private:
  Case case_;
};

class ScanResult {
 public:
  static ScanResult success() { return ScanResult(std::nullopt); }
  static ScanResult failure(ValdrinError error) { return ScanResult(std::move(error)); }

  bool succeeded() const { return !error_; }
  const std::optional<ValdrinError>& error() const { return error_; }

  // "success", or "failure(" + the error case + ")", e.g. "failure(needReschedule)".
  std::string text() const { return error_ ? "failure(" + ValdrinError::caseName(error_->errorCase()) + ")" : "success"; }

  friend bool operator==(const ScanResult& a, const ScanResult& b) { return a.error_ == b.error_; }

 private:
  explicit ScanResult(std::optional<ValdrinError> error) : error_(std::move(error)) {}
  std::optional<ValdrinError> error_;
};

}  // namespace valdrin::scheduler
