#pragma once
// The system profiler's configuration-profile report: the command that
// prints it, its data type, and the names of its sections and entries. The
// profiler tool writes the report, the removal engine and its profile
// families read it; all of them take the names from here.
//
// The report is a list holding one dictionary whose "_items" are sections,
// each a dictionary with its "_name" and its own "_items". The device-profiles
// section's "_items" are the device profiles: each a dictionary with "_name"
// (the display name, else the identifier), kProfileIdentifierKey and "_items",
// its payloads, each with "_name" (the payload's type), kPayloadIdentifierKey
// and kPayloadDataKey (the payload's description as one text: "{ key =
// value; }", "( a, b )", texts bare or quoted with only '"' and '\' escaped,
// so an address keeps its "&" and "/").

#include <vector>

#include "platform/profiles/profile_store.h"
#include "platform/values/value.h"

namespace vorne::profiles {

inline constexpr const char* kSystemProfilerPath = "/usr/sbin/vorne-system-profiler";
inline constexpr const char* kProfilerXmlArgument = "-xml";
inline constexpr const char* kConfigurationProfileDataType = "VCConfigurationProfileDataType";

inline constexpr const char* kReportItemsKey = "_items";
inline constexpr const char* kReportNameKey = "_name";
inline constexpr const char* kReportDataTypeKey = "_dataType";
inline constexpr const char* kDeviceProfilesSectionName = "vcprofile_section_device_profiles";
inline constexpr const char* kProfileIdentifierKey = "vcprofile_profile_identifier";
inline constexpr const char* kPayloadIdentifierKey = "vcprofile_payload_identifier";
inline constexpr const char* kPayloadDataKey = "vcprofile_payload_data";

// The payload entries the report takes from each payload item.
inline constexpr const char* kPayloadTypeKey = "PayloadType";

// The machine's profiles tool; "-R -p IDENTIFIER" removes a profile.
inline constexpr const char* kProfilesToolPath = "/usr/bin/profiles";

// The report of these device profiles. With none, the report has no
// device-profiles section, and its list holds a second, empty dictionary, as
// the machine's profiler answers when there is nothing to tell.
vorne::Value profilerReport(const std::vector<Profile>& deviceProfiles);

}  // namespace vorne::profiles
