/*
 * Turns one job into a JSON object in two steps: the constructor copies label, arguments and
 * executable path out of the job, and toJson() writes those copies without asking the job again.
 */
#include "framework/system/servio/launch_daemon_agent_encoder.h"

#include "framework/files/path/path_protocols.h"

namespace valdrin {

VDLaunchDaemonAgentEncoder::VDLaunchDaemonAgentEncoder(ValdrinServioDaemonAgentProtocol& service)
    : label(service.label()), arguments(service.arguments()) {
  try {
    // A null entry and a thrown error both leave the path unset.
    if (const auto entry = service.executable()) executable_path = entry->getPath();
  } catch (const std::exception&) {
    // A job without an executable is still reported, by label.
  }
}

vorne::json::Json VDLaunchDaemonAgentEncoder::toJson() const {
  vorne::json::Json json = vorne::json::Json::object();
  json[keyText(CodingKey::label)] = label;
  if (executable_path) json[keyText(CodingKey::executable_path)] = *executable_path;
  // An empty list is still present and is written as [].
  if (arguments) json[keyText(CodingKey::arguments)] = *arguments;
  return json;
}

std::string_view VDLaunchDaemonAgentEncoder::keyText(CodingKey key) {
  switch (key) {
    case CodingKey::label: return "label";
    case CodingKey::executable_path: return "executable_path";
    case CodingKey::arguments: return "arguments";
  }
  return "";
}

}  // namespace valdrin
