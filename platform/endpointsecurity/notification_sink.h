#pragma once
// The JSON lines of the endpoint-security stand-in and the append that
// writes them; the exported functions use the fixed sink path, tests a file
// of their own.
//
// Line forms (keys in this order, compact JSON):
//   {"event":"malware_detected","signature_version":..,"malware_identifier":..,
//    "incident_identifier":..,"path":..,"pid":..}
//   {"event":"malware_remediated","signature_version":..,"malware_identifier":..,
//    "incident_identifier":..,"action":..,"success":true|false,"result":..,
//    "path":..|null,"audit_token":[8 numbers]|null,"pid":..}
// "pid" is the notifying process.

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace vorne::endpointsecurity {

struct DetectedNotification {
  std::string signatureVersion;
  std::string malwareIdentifier;
  std::string incidentIdentifier;
  std::string path;
};

struct RemediatedNotification {
  std::string signatureVersion;
  std::string malwareIdentifier;
  std::string incidentIdentifier;
  std::string action;
  bool success = false;
  std::string result;
  std::optional<std::string> path;
  std::optional<std::array<std::uint32_t, 8>> auditToken;
};

std::string jsonLine(const DetectedNotification& notification, long pid);
std::string jsonLine(const RemediatedNotification& notification, long pid);

// Appends `line` and a line feed with one write, so lines of concurrent
// writers never interleave. The file is created (mode 0600) when missing; a
// symbolic link or anything but a regular file at `path` is refused.
bool appendLine(const std::string& path, const std::string& line);

}  // namespace vorne::endpointsecurity
