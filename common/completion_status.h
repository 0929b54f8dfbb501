#pragma once
// The outcome of one plugin run, and the unit in which plugins report findings
// and actions. It is a value (equality, hashing, a JSON form) that can also be
// thrown, and it keeps the statuses that caused it as a tree.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/error.h"
#include "platform/values/value.h"

namespace valdrin {

class ValdrinPluginCompletionStatus;

// One entry of a status's user information: a property-list value, or the list
// of causing statuses kept under "VDCausedBy".
using StatusInfoValue = std::variant<vorne::Value, std::vector<ValdrinPluginCompletionStatus>>;
using StatusUserInfo = std::map<std::string, StatusInfoValue>;

class ValdrinPluginCompletionStatus : public Error {
 public:
  // An open integer type: any signed value can be held; the enumerators are the named ones.
  enum class Code : std::int64_t {
    Unknown = -1,
    Success = 0,
    Fail = 1,
    KilledBySignal = 9,
    NoThreatDetected = 20,
    ThreatDetected = 21,
    ThreatDetectedRemediatorDispatched = 22,
    ThreatRemediated = 23,
    FailedToRemediate = 24,
    MissingParameter = 25,
    MissingPipelineID = 26,
    NotContactable = 27,
    PluginNotFound = 28,
    ThreatPartiallyRemediated = 29,
    PluginCanceled = 30,
    BadPluginServiceSignature = 31,
  };

  static constexpr const char* kDomain = "ValdrinPluginCommon.ValdrinPluginCompletionStatus";
  // The platform's standard key for an error's localised description.
  static constexpr const char* kDescriptionKey = "NSLocalizedDescription";
  static constexpr const char* kCausedByKey = "VDCausedBy";

  explicit ValdrinPluginCompletionStatus(Code code);
  ValdrinPluginCompletionStatus(Code code, std::string description);
  ValdrinPluginCompletionStatus(Code code, std::optional<std::string> description,
                                std::vector<ValdrinPluginCompletionStatus> causedBy);
  // From a code and a raw user-information map, as every platform error offers.
  ValdrinPluginCompletionStatus(Code code, StatusUserInfo userInfo);
  // From an error already made, as every platform error offers: a status
  // (caught as an Error) comes back whole; any other error of the status's
  // domain gives its code and its text as the description. An error of
  // another domain is no status: nothing.
  static std::optional<ValdrinPluginCompletionStatus> fromError(const Error& error);

  // The name of a code; codes without a name read "Code <n>".
  static std::string codeToString(Code code);
  // Whether the number is one of the sixteen named codes.
  static bool isNamedCode(std::int64_t code);

  Code statusCode() const { return static_cast<Code>(code()); }
  const StatusUserInfo& userInfo() const { return userInfo_; }
  std::string description() const;
  std::vector<ValdrinPluginCompletionStatus> causedBy() const;

  // {"code": n, "description": text, "causedBy": [...]}, members in that order.
  nlohmann::ordered_json toJson() const;

  friend bool operator==(const ValdrinPluginCompletionStatus& a, const ValdrinPluginCompletionStatus& b);

 private:
  static std::string describe(Code code, const StatusUserInfo& userInfo);
  StatusUserInfo userInfo_;
};

std::size_t hashStatus(const ValdrinPluginCompletionStatus& status);

}  // namespace valdrin

template <>
struct std::hash<valdrin::ValdrinPluginCompletionStatus> {
  std::size_t operator()(const valdrin::ValdrinPluginCompletionStatus& s) const { return valdrin::hashStatus(s); }
};
