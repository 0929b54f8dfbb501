#pragma once
// Drops malicious DNS servers from the network services that use them.

#include <optional>
#include <string>
#include <vector>

#include "engine/core/remediation/remediation.h"

namespace valdrin::engine {

class ResetDNSResolversRemediation : public Remediation {
 public:
  // No list: every service's servers go. needsRemediation is set.
  explicit ResetDNSResolversRemediation(std::string family);
  // The addresses to drop (texts compared exactly). needsRemediation is set
  // only when the list has an entry, so an empty list is never run.
  ResetDNSResolversRemediation(std::vector<std::string> maliciousResolvers, std::string family);

  const std::optional<std::vector<std::string>>& maliciousResolvers() const { return maliciousResolvers_; }
  void setMaliciousResolvers(std::optional<std::vector<std::string>> resolvers) {
    maliciousResolvers_ = std::move(resolvers);
  }

  // Takes the network-preferences lock without waiting; a refused lock gives
  // ("DNS Settings", "Action failed") and changes nothing. Otherwise, for
  // each service whose server list (texts only) holds a listed address:
  // removes the listed addresses, keeping the others, and the whole list when
  // none is left; ("DNS Settings for Interface", "Action" or "Action failed")
  // by whether the change could be made. Without a list every service's
  // servers go. Then commits, applies and unlocks and records ("DNS
  // Settings", "Action"); a commit or apply that fails adds an error record
  // for the family. Clears needsRemediation.
  void remediate() override;

 private:
  std::optional<std::vector<std::string>> maliciousResolvers_;
};

}  // namespace valdrin::engine
