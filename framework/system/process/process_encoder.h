#pragma once
// The process record of the process telemetry event.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "framework/system/process/process.h"
#include "platform/json/json.h"

namespace valdrin {

class VDProcessEncoder {
 public:
  enum class CodingKey { pid, name, executable_path };

  // The name's error is thrown; an executable that cannot be read leaves
  // executable_path out.
  explicit VDProcessEncoder(VDProcessProtocol& process);

  std::int32_t pid;
  std::string name;
  std::optional<std::string> executable_path;

  // {"pid", "name", "executable_path"} in that order, the last only when known.
  vorne::json::Json toJson() const;

  static std::string_view keyText(CodingKey key);
  // Only the three key texts are keys.
  static std::optional<CodingKey> keyFromText(std::string_view text);
};

}  // namespace valdrin
