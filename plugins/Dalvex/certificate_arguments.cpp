/*
 * Takes certificate paths out of program arguments by putting each one through a chain of checks;
 * the first check that fails drops that argument without an error.
 */
#include "plugins/Dalvex/certificate_arguments.h"

#include <algorithm>

#include "framework/runtime/utilities/base64.h"
#include "platform/json/json.h"

namespace valdrin::dalvex {

std::vector<std::string> certificatePathsFromArguments(const std::vector<std::string>& arguments) {
  std::vector<std::string> paths;
  for (const auto& argument : arguments) {
    if (argument.size() < kMinimumPayloadSize) continue;
    const auto bytes = decodeBase64(argument);
    if (!bytes) continue;
    // With exceptions turned off, text that is not JSON gives a discarded value instead of a
    // throw.
    const auto payload = vorne::json::Json::parse(bytes->begin(), bytes->end(), nullptr, false);
    if (payload.is_discarded() || !payload.is_object()) continue;
    const auto configs = payload.find("configs");
    // all_of holds for an empty array, so empty configs pass.
    if (configs == payload.end() || !configs->is_array() ||
        !std::all_of(configs->begin(), configs->end(), [](const auto& item) { return item.is_object(); })) {
      continue;
    }
    const auto cert = payload.find("cert");
    if (cert == payload.end() || !cert->is_string()) continue;
    paths.push_back(cert->get<std::string>());
  }
  return paths;
}

}  // namespace valdrin::dalvex
