// jorrixfamilya-plant-test-infection root|user: lays JorrixFamilyA's test
// infection for one run of the engine. The root run's: the rogue certificate
// (made here, carrying the family's serial) in the system keychain beside one
// whose serial differs in its last byte; a network service listing both of
// the family's DNS servers around a legitimate one, and a service listing
// look-alikes of them (a leading zero, a trailing blank). The family does
// nothing in a user's run, so that planting lays nothing.
#include <stdexcept>
#include <string>

#include "engine/families/JorrixFamilyA/jorrix_family_a.h"
#include "engine/families/testing/planting_kit.h"
#include "engine/families/testing/settings_planting.h"
#include "platform/keychain/testing/test_certificates.h"
#include "platform/netprefs/keys.h"

namespace {

using valdrin::engine::kJorrixResolvers;
namespace testing = valdrin::testing;

constexpr const char* kInfectedService = "ValdrinTest-UVQ.Jorrix.A-infected";
constexpr const char* kLookAlikeService = "ValdrinTest-UVQ.Jorrix.A-look-alike";
constexpr const char* kLegitimateServer = "192.0.2.10";

vorne::Dictionary dnsServers(const std::vector<std::string>& addresses) {
  vorne::Array list;
  for (const auto& address : addresses) list.emplace_back(address);
  return {{vorne::netprefs::keys::kServerAddresses, vorne::Value(std::move(list))}};
}

void plantRootRun() {
  const auto serial = valdrin::engine::jorrixCertificateSerial();
  if (!serial) throw std::runtime_error("the family's serial does not decode");
  testing::addSystemKeychainCertificate(
      vorne::keychain::testing::makeCertificateDER("Valdrin Test Jorrix Root", "Valdrin Test Jorrix Root", *serial),
      "Valdrin test UVQ.Jorrix.A");
  testing::printCertificate(true, *serial);
  vorne::Data other = *serial;
  other.back() ^= 0x01;
  testing::addSystemKeychainCertificate(
      vorne::keychain::testing::makeCertificateDER("Valdrin Test Other CA", "Valdrin Test Other CA", other),
      "Valdrin test look-alike UVQ.Jorrix.A");
  testing::printCertificate(false, other);

  const std::string first = kJorrixResolvers[0];
  const std::string second = kJorrixResolvers[1];
  const std::vector<std::string> lookAlikes = {"198.051.100.53", second + " "};
  testing::setNetworkServiceProtocol(vorne::netprefs::ProtocolType::DNS,
                                     {{kInfectedService, dnsServers({first, kLegitimateServer, second})},
                                      {kLookAlikeService, dnsServers(lookAlikes)}});
  testing::printDNSServer(true, kInfectedService, first);
  testing::printDNSServer(false, kInfectedService, kLegitimateServer);
  testing::printDNSServer(true, kInfectedService, second);
  for (const auto& address : lookAlikes) testing::printDNSServer(false, kLookAlikeService, address);
}

}  // namespace

int main(int argc, char** argv) {
  return testing::runPlanting("jorrixfamilya-plant-test-infection", argc, argv, [](testing::PlantedRun run) {
    if (run == testing::PlantedRun::Root) plantRootRun();
  });
}
