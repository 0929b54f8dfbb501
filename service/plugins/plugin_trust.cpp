/*
 * Turns the integrity guard's numeric answer into true, false or none with errno, and pairs that
 * query with the machine's signing paths in one shared trust object.
 */
#include "service/plugins/plugin_trust.h"

#include <errno.h>

#include "platform/codesign/integrity.h"

namespace valdrin::service {

std::optional<bool> wemblorCheckTrusted(const std::string& path, std::optional<std::int32_t>& error) {
  const int answer = vorne::integrityTrustQuery(path.c_str(), kPluginTrustClass);
  if (answer == 0) return true;
  if (answer == 1) return false;
  error = errno;
  return std::nullopt;
}

std::shared_ptr<const ValdrinPluginTrust> ValdrinPluginTrust::machine() {
  // Built once, so callers also share its remembered signature verdicts.
  static const auto trust = std::make_shared<const ValdrinPluginTrust>(
      ValdrinPluginTrust{wemblorCheckTrusted, vorne::CodeSigningPaths::machine()});
  return trust;
}

}  // namespace valdrin::service
