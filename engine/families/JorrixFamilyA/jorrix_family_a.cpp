#include "engine/families/JorrixFamilyA/jorrix_family_a.h"

#include <algorithm>
#include <string>
#include <vector>

#include "engine/core/repairs/certificate_remediation.h"
#include "engine/core/repairs/dns_resolvers_remediation.h"
#include "engine/core/repairs/network_settings_edit.h"
#include "engine/utilities/keychain/keychain_utilities.h"
#include "framework/runtime/utilities/base64.h"

namespace valdrin::engine {
namespace {

bool isJorrixResolver(const std::string& address) {
  return std::any_of(kJorrixResolvers.begin(), kJorrixResolvers.end(),
                     [&address](const char* resolver) { return address == resolver; });
}

// Whether any network service's DNS servers list one of the family's. Every
// service is looked at; a service without DNS settings, or whose server list
// is not a list of texts, is passed over.
bool jorrixResolversConfigured() {
  const auto preferences = network_settings::openPreferences();
  if (preferences == nullptr) return false;
  const auto services = preferences->copyAllNetworkServices();
  if (!services) return false;
  bool found = false;
  for (const auto& service : *services) {
    const auto dns = network_settings::protocolConfiguration(*service, vorne::netprefs::ProtocolType::DNS);
    if (!dns) continue;
    const auto addresses = network_settings::dnsServerAddresses(dns->configuration);
    if (!addresses) continue;
    if (std::any_of(addresses->begin(), addresses->end(), isJorrixResolver)) found = true;
  }
  return found;
}

}  // namespace

std::optional<vorne::Data> jorrixCertificateSerial() {
  return decodeBase64IgnoringOtherBytes(kJorrixCertificateSerial);
}

JorrixFamilyA::JorrixFamilyA(bool isRoot) : FileAndAgentFamily(isRoot) { setFamilyName("UVQ.Jorrix.A"); }

RemediationList JorrixFamilyA::primaryCheck() {
  RemediationList found;
  if (!isRoot()) return found;
  // Any certificate with the serial counts, self-signed or not.
  if (const auto serial = jorrixCertificateSerial(); serial && KeychainUtilities::isCertificateInstalled(*serial)) {
    found.push_back(std::make_shared<CertificateRemediation>(*serial, familyName()));
  }
  if (jorrixResolversConfigured()) {
    found.push_back(std::make_shared<ResetDNSResolversRemediation>(
        std::vector<std::string>(kJorrixResolvers.begin(), kJorrixResolvers.end()), familyName()));
  }
  return found;
}

}  // namespace valdrin::engine
