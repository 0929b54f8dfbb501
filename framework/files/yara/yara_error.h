#pragma once
// The errors of the YARA API: compiling rule text and scanning with it.

#include <cstdint>
#include <functional>
#include <string>

#include "common/error.h"

namespace valdrin {

class YaraError : public Error {
 public:
  // Declaration order is the order of the codes.
  enum Case { FailedToCompile, FailedToGetCompiledRules, FailedToScan, InternalError, YaraMetaTypeError };

  static constexpr const char* kDefaultDomain = "com.orvel.ValdrinFramework.PluginAPI.YaraAPI";

  // The domain every YaraError made from now on carries; callers may rename it.
  static std::string errorDomain();
  static void setErrorDomain(std::string domain);

  // FailedToCompile carries the compiler's report as its text; the other
  // cases carry their own name.
  static YaraError failedToCompile(const std::string& message);
  explicit YaraError(Case errorCase);

  Case errorCase() const { return case_; }
  // The payload of FailedToCompile; empty for the other cases.
  const std::string& message() const { return message_; }
  static std::string caseName(Case errorCase);

  friend bool operator==(const YaraError& a, const YaraError& b) {
    return a.case_ == b.case_ && a.message_ == b.message_;
  }

 private:
  YaraError(Case errorCase, std::string message);

  Case case_;
  std::string message_;
};

}  // namespace valdrin

template <>
struct std::hash<valdrin::YaraError> {
  std::size_t operator()(const valdrin::YaraError& error) const noexcept {
    return std::hash<int>{}(static_cast<int>(error.errorCase())) ^ std::hash<std::string>{}(error.message());
  }
};
