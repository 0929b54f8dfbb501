#pragma once
// Removes the Yeth malware's proxy auto-configuration (yeth_autoconfig.h)
// from every network service that has it switched on.

#include <string>

#include "engine/core/remediation/remediation.h"

namespace valdrin::engine {

class YethProxySettingsRemediation : public Remediation {
 public:
  // needsRemediation is set.
  explicit YethProxySettingsRemediation(std::string family);

  // Takes the network-preferences lock without waiting; a refused lock gives
  // ("Proxy settings", "Action failed") and changes nothing. Otherwise drops
  // the auto-configuration flag and address of every service whose flag is
  // on and whose address matches, commits, applies and unlocks, and records
  // ("Proxy settings", "Action") (that pair has no file-action record). A
  // commit or apply that fails adds an error record for the family. Clears
  // needsRemediation.
  void remediate() override;
};

}  // namespace valdrin::engine
