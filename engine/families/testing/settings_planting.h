#pragma once
// The machine settings some families change, laid as root in a Vorne machine
// for a planting program: a certificate in the system keychain and a network
// service's protocol settings. Each step throws std::runtime_error naming what
// failed. A planting prints one line per setting it laid, which the machine
// tests check after the run (tests/e2e/planted_machine.h):
//   certificate-removed <serial hex>     a certificate the run deletes;
//   certificate-kept <serial hex>        one that stays;
//   dns-removed <service id> <address>   a DNS server the run takes out of the service;
//   dns-kept <service id> <address>      one that stays in the service.

#include <string>
#include <utility>
#include <vector>

#include "platform/netprefs/preferences.h"
#include "platform/values/value.h"

namespace valdrin::testing {

// Adds the certificate (DER) to the system keychain under `label`; one that
// is there already (a planting laid again after a run kept it) is left.
void addSystemKeychainCertificate(const vorne::Data& der, const std::string& label);

// Sets each service's `type` settings in the system's network preferences,
// adding the service when it is missing, then commits and applies.
void setNetworkServiceProtocol(vorne::netprefs::ProtocolType type,
                               const std::vector<std::pair<std::string, vorne::Dictionary>>& services);

void printCertificate(bool removed, const vorne::Data& serial);
void printDNSServer(bool removed, const std::string& serviceID, const std::string& address);

}  // namespace valdrin::testing
