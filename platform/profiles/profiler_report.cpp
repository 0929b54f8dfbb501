#include "platform/profiles/profiler_report.h"

#include <cstdio>

#include "platform/json/json.h"
#include "platform/values/plist_io.h"

namespace vorne::profiles {
namespace {

// A text as the description shows it: bare when it is a plain word, else
// quoted with only the quote and the backslash escaped, so that addresses
// keep their "&" and "/" as written.
std::string describedText(const std::string& text) {
  const bool plain = !text.empty() && text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                                             "0123456789._") == std::string::npos;
  if (plain) return text;
  std::string quoted = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

// The payload's description, the form the machine's profiler prints:
// { key = value; ... } and ( element, ... ), data as <hex>, dates as
// ISO-8601 text, Booleans as 1 and 0. Property lists the store reads are
// nested to a bounded depth, so the recursion is bounded too.
std::string description(const vorne::Value& value) {
  if (const auto* dictionary = value.asDictionary()) {
    std::string text = "{";
    for (const auto& [key, member] : *dictionary) text += " " + describedText(key) + " = " + description(member) + ";";
    return text + " }";
  }
  if (const auto* array = value.asArray()) {
    std::string text = "(";
    for (std::size_t i = 0; i < array->size(); ++i) text += (i == 0 ? " " : ", ") + description((*array)[i]);
    return text + " )";
  }
  if (const auto* text = value.asString()) return describedText(*text);
  if (const auto* flag = value.asBool()) return *flag ? "1" : "0";
  if (const auto number = value.asInt64()) return std::to_string(*number);
  if (const auto number = value.asUInt64()) return std::to_string(*number);
  if (const auto* real = value.asReal()) return std::to_string(*real);
  if (const auto* date = value.asDate()) return describedText(json::dateText(*date));
  if (const auto* data = value.asData()) {
    std::string text = "<";
    char hex[3];
    for (const std::uint8_t byte : *data) {
      std::snprintf(hex, sizeof hex, "%02x", byte);
      text += hex;
    }
    return text + ">";
  }
  return "\"\"";
}

vorne::Value payloadEntry(const vorne::Value& payload) {
  vorne::Dictionary entry;
  const vorne::Value* type = payload.find(kPayloadTypeKey);
  entry[kReportNameKey] = type != nullptr && type->asString() != nullptr ? *type->asString() : std::string();
  const vorne::Value* identifier = payload.find(kIdentifierKey);
  if (identifier != nullptr && identifier->asString() != nullptr) entry[kPayloadIdentifierKey] = *identifier;
  entry[kPayloadDataKey] = description(payload);
  return vorne::Value(std::move(entry));
}

vorne::Value profileEntry(const Profile& profile) {
  vorne::Array payloads;
  for (const vorne::Value& payload : profile.payloadItems().value_or(vorne::Array {})) {
    if (payload.asDictionary() != nullptr) payloads.push_back(payloadEntry(payload));
  }
  return vorne::Value(vorne::Dictionary{{kReportNameKey, profile.displayName().value_or(profile.identifier())},
                                        {kProfileIdentifierKey, profile.identifier()},
                                        {kReportItemsKey, std::move(payloads)}});
}

}  // namespace

vorne::Value profilerReport(const std::vector<Profile>& deviceProfiles) {
  if (deviceProfiles.empty()) {
    return vorne::Value(vorne::Array{vorne::Value(vorne::Dictionary{{kReportDataTypeKey, kConfigurationProfileDataType},
                                                                    {kReportItemsKey, vorne::Array {}}}),
                                     vorne::Value(vorne::Dictionary{})});
  }
  vorne::Array profiles;
  for (const Profile& profile : deviceProfiles) profiles.push_back(profileEntry(profile));
  vorne::Dictionary section{{kReportNameKey, kDeviceProfilesSectionName}, {kReportItemsKey, std::move(profiles)}};
  return vorne::Value(vorne::Array{vorne::Value(vorne::Dictionary{
      {kReportDataTypeKey, kConfigurationProfileDataType}, {kReportItemsKey, vorne::Array{vorne::Value(std::move(section))}}})});
}

}  // namespace vorne::profiles
