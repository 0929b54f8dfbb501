#pragma once
// The job record of the job telemetry event.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/system/servio/servio_protocols.h"
#include "platform/json/json.h"

namespace valdrin {

class VDLaunchDaemonAgentEncoder {
 public:
  enum class CodingKey { label, executable_path, arguments };

  // Reads the job now; a job without an executable leaves executable_path out.
  explicit VDLaunchDaemonAgentEncoder(ValdrinServioDaemonAgentProtocol& service);

  std::string label;
  std::optional<std::string> executable_path;
  std::optional<std::vector<std::string>> arguments;

  // {"label", "executable_path", "arguments"} in that order, the last two
  // only when present.
  vorne::json::Json toJson() const;

  static std::string_view keyText(CodingKey key);
};

}  // namespace valdrin
