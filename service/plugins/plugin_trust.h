#pragma once
// Where the service's trust decisions about plugin files come from: the
// system-integrity guard and the code-signing service. The machine's are used
// in the program; tests point both at private folders.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/codesign/codesign.h"

namespace valdrin::service {

// The trust class the integrity guard protects the bundle's plugins under.
inline constexpr const char* kPluginTrustClass = "valdrin";
// What every plugin's signature must satisfy.
inline constexpr const char* kPluginRequirement = "anchor orvel";

// Asks the integrity guard whether the file is protected for the "valdrin"
// trust class: true or false, or none when the query failed, in which case
// `error` receives errno.
std::optional<bool> wemblorCheckTrusted(const std::string& path, std::optional<std::int32_t>& error);

using PluginTrustQuery = std::function<std::optional<bool>(const std::string& path, std::optional<std::int32_t>& error)>;

struct ValdrinPluginTrust {
  PluginTrustQuery isTrusted;
  vorne::CodeSigningPaths codeSigning;

  // wemblorCheckTrusted and the machine's trust store.
  static std::shared_ptr<const ValdrinPluginTrust> machine();
};

}  // namespace valdrin::service
