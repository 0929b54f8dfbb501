/*
 * Builds completion statuses and reads them back. The shorter constructors funnel into the one
 * that takes a user-information map, and that map is the single source: the base class's text is
 * derived from it once at construction, while the causes are looked up in it at each call.
 * Equality compares the map itself, the JSON form walks the causes recursively, and the hash uses
 * only the code and the description.
 */
#include "common/completion_status.h"

#include <array>
#include <utility>

namespace valdrin {
namespace {

using Code = ValdrinPluginCompletionStatus::Code;

// The size is spelled out, so a new code needs a higher count here as well as a row; with too few
// rows the rest would be code 0 with a null name.
constexpr std::array<std::pair<Code, const char*>, 16> kCodeNames{{
    {Code::Unknown, "Unknown"},
    {Code::Success, "Success"},
    {Code::Fail, "Fail"},
    {Code::KilledBySignal, "KilledBySignal"},
    {Code::NoThreatDetected, "NoThreatDetected"},
    {Code::ThreatDetected, "ThreatDetected"},
    {Code::ThreatDetectedRemediatorDispatched, "ThreatDetectedRemediatorDispatched"},
    {Code::ThreatRemediated, "ThreatRemediated"},
    {Code::FailedToRemediate, "FailedToRemediate"},
    {Code::MissingParameter, "MissingParameter"},
    {Code::MissingPipelineID, "MissingPipelineID"},
    {Code::NotContactable, "NotContactable"},
    {Code::PluginNotFound, "PluginNotFound"},
    {Code::ThreatPartiallyRemediated, "ThreatPartiallyRemediated"},
    {Code::PluginCanceled, "PluginCanceled"},
    {Code::BadPluginServiceSignature, "BadPluginServiceSignature"},
}};

StatusUserInfo descriptionOnly(std::string description) {
  return {{ValdrinPluginCompletionStatus::kDescriptionKey, vorne::Value(std::move(description))}};
}

}  // namespace

std::string ValdrinPluginCompletionStatus::codeToString(Code code) {
  for (const auto& [named, name] : kCodeNames)
    if (named == code) return name;
  return "Code " + std::to_string(static_cast<std::int64_t>(code));
}

bool ValdrinPluginCompletionStatus::isNamedCode(std::int64_t code) {
  for (const auto& entry : kCodeNames)
    if (static_cast<std::int64_t>(entry.first) == code) return true;
  return false;
}

ValdrinPluginCompletionStatus::ValdrinPluginCompletionStatus(Code code)
    : ValdrinPluginCompletionStatus(code, descriptionOnly(codeToString(code))) {}

ValdrinPluginCompletionStatus::ValdrinPluginCompletionStatus(Code code, std::string description)
    : ValdrinPluginCompletionStatus(code, descriptionOnly(std::move(description))) {}

ValdrinPluginCompletionStatus::ValdrinPluginCompletionStatus(Code code, std::optional<std::string> description,
                                                             std::vector<ValdrinPluginCompletionStatus> causedBy)
    : ValdrinPluginCompletionStatus(code, [&] {
        // The code's name stands in only when no description is given; an empty string is kept as
        // it is.
        auto info = descriptionOnly(description ? std::move(*description) : codeToString(code));
        // Stored even when the list is empty, which makes such a status unequal to one built
        // without causes.
        info.emplace(kCausedByKey, std::move(causedBy));
        return info;
      }()) {}

// The base is initialised before userInfo_, so describe() reads the map before it is moved from.
ValdrinPluginCompletionStatus::ValdrinPluginCompletionStatus(Code code, StatusUserInfo userInfo)
    : Error(kDomain, static_cast<std::int64_t>(code), describe(code, userInfo)), userInfo_(std::move(userInfo)) {}

std::optional<ValdrinPluginCompletionStatus> ValdrinPluginCompletionStatus::fromError(const Error& error) {
  if (error.domain() != kDomain) return std::nullopt;
  // Tried first because only the cast keeps the causes and other entries; the path below rebuilds
  // a status from code and text alone.
  if (const auto* status = dynamic_cast<const ValdrinPluginCompletionStatus*>(&error)) return *status;
  return ValdrinPluginCompletionStatus(static_cast<Code>(error.code()), descriptionOnly(error.text()));
}

// Falls back to the code's name when the key is missing, holds a list of causes, or holds a value
// that is not a string.
std::string ValdrinPluginCompletionStatus::describe(Code code, const StatusUserInfo& userInfo) {
  auto it = userInfo.find(kDescriptionKey);
  if (it != userInfo.end())
    if (const auto* value = std::get_if<vorne::Value>(&it->second))
      if (const auto* text = value->asString()) return *text;
  return codeToString(code);
}

std::string ValdrinPluginCompletionStatus::description() const { return what(); }

// A missing key and a value of the wrong type both give an empty list.
std::vector<ValdrinPluginCompletionStatus> ValdrinPluginCompletionStatus::causedBy() const {
  auto it = userInfo_.find(kCausedByKey);
  if (it == userInfo_.end()) return {};
  if (const auto* causes = std::get_if<std::vector<ValdrinPluginCompletionStatus>>(&it->second)) return *causes;
  return {};
}

nlohmann::ordered_json ValdrinPluginCompletionStatus::toJson() const {
  nlohmann::ordered_json causes = nlohmann::ordered_json::array();
  // The recursion ends at statuses without causes, which give an empty array.
  for (const auto& cause : causedBy()) causes.push_back(cause.toJson());
  nlohmann::ordered_json object;
  object["code"] = code();
  object["description"] = description();
  object["causedBy"] = std::move(causes);
  return object;
}

bool operator==(const ValdrinPluginCompletionStatus& a, const ValdrinPluginCompletionStatus& b) {
  return a.domain() == b.domain() && a.code() == b.code() && a.userInfo_ == b.userInfo_;
}

// Statuses that differ only in their causes share a hash, and operator== tells them apart.
std::size_t hashStatus(const ValdrinPluginCompletionStatus& status) {
  // Code and description decide most inequalities; equal statuses always agree on both.
  return std::hash<std::int64_t>{}(status.code()) ^ (std::hash<std::string>{}(status.description()) << 1);
}

}  // namespace valdrin
