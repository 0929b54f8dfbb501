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
#include "common/signatures/plugin_signature.h"

namespace valdrin::service {

// The trust class the integrity guard protects the bundle's plugins under.
inline constexpr const char* kPluginTrustClass = "valdrin";
// What every plugin's signature must satisfy.
inline constexpr const char* kPluginRequirement = kOrvelAnchorRequirement;

// Asks the integrity guard whether the file is protected for the "valdrin"
// trust class: true or false, or none when the query failed, in which case
// `error` receives errno.
std::optional<bool> wemblorCheckTrusted(const std::string& path, std::optional<std::int32_t>& error);

using PluginTrustQuery = std::function<std::optional<bool>(const std::string& path, std::optional<std::int32_t>& error)>;

struct ValdrinPluginTrust {
  ValdrinPluginTrust(PluginTrustQuery query, vorne::CodeSigningPaths paths)
      : isTrusted(std::move(query)),
        codeSigning(std::move(paths)),
        signatures(std::make_shared<PluginSignatureVerifier>(codeSigning)) {}
  ValdrinPluginTrust(PluginTrustQuery query, std::shared_ptr<PluginSignatureVerifier> verifier)
      : isTrusted(std::move(query)), codeSigning(verifier->paths()), signatures(std::move(verifier)) {}

  PluginTrustQuery isTrusted;
  vorne::CodeSigningPaths codeSigning;
  // Shared by the search and the launches, so that a file checked by one is
  // not checked in full again by the other while it stays unchanged.
  std::shared_ptr<PluginSignatureVerifier> signatures;

  // wemblorCheckTrusted and the machine's trust store.
  static std::shared_ptr<const ValdrinPluginTrust> machine();
};

}  // namespace valdrin::service
