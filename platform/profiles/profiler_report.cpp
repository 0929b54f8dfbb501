#include "platform/profiles/profiler_report.h"

#include "platform/values/plist_io.h"

namespace vorne::profiles {
namespace {

vorne::Value payloadEntry(const vorne::Value& payload) {
  vorne::Dictionary entry;
  const vorne::Value* type = payload.find(kPayloadTypeKey);
  entry[kReportNameKey] = type != nullptr && type->asString() != nullptr ? *type->asString() : std::string();
  const vorne::Value* identifier = payload.find(kIdentifierKey);
  if (identifier != nullptr && identifier->asString() != nullptr) entry[kPayloadIdentifierKey] = *identifier;
  entry[kPayloadDataKey] = writeXmlPropertyList(payload);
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
