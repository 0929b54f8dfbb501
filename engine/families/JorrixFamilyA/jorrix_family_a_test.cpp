// JorrixFamilyA's check over private keychains and a temporary
// network-preferences store, and the two repairs it hands out run against
// them.
#include "engine/families/JorrixFamilyA/jorrix_family_a.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "engine/core/repairs/certificate_remediation.h"
#include "engine/core/repairs/dns_resolvers_remediation.h"
#include "engine/core/testing/scripted_family.h"
#include "engine/utilities/keychain/keychain_utilities.h"
#include "framework/runtime/utilities/hex.h"
#include "platform/keychain/testing/keychain_fixture.h"
#include "platform/keychain/testing/test_certificates.h"
#include "platform/netprefs/keys.h"
#include "platform/netprefs/preferences.h"
#include "platform/netprefs/testing/store_fixture.h"

namespace valdrin::engine {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using vorne::Array;
using vorne::Dictionary;
using vorne::Value;
using vorne::keychain::testing::KeychainFixture;
using vorne::keychain::testing::makeCertificateDER;
using vorne::netprefs::testing::serviceOf;
using vorne::netprefs::testing::storeOf;
using vorne::netprefs::testing::TemporaryStore;

namespace keys = vorne::netprefs::keys;

// The nine bytes are spelled out instead of decoded from the header's Base64, so the first test
// has an independent value to compare the decoding with. The leading 0x00 belongs to the serial:
// 0xB6 has its top bit set, and a DER integer starting with it would read as negative.
const vorne::Data kRogueSerial = {0x00, 0xB6, 0xE1, 0xAB, 0xF3, 0x8B, 0x9A, 0xB4, 0x1A};
constexpr const char* kFirst = "198.51.100.53";
constexpr const char* kSecond = "203.0.113.53";
// Not in kJorrixResolvers, so a service listing only this address yields no finding, and the
// repair has to leave it in place.
constexpr const char* kLegitimate = "192.0.2.10";
// Lower-case hex of all nine bytes, leading 00 included, exactly as described() prints it.
const std::string kCertificateLine = "certificate 00b6e1abf38b9ab41a";
// Both addresses in the header's order, even for a case that configures just one: primaryCheck()
// copies the whole array into the repair, not the addresses it found.
const std::string kDNSLine = std::string("dns ") + kFirst + " " + kSecond;

// Works on its own copy, so the shared constant stays intact. The serial must not be empty. For
// kRogueSerial the last byte goes from 0x1A to 0x1B.
vorne::Data lastByteFlipped(vorne::Data serial) {
  serial.back() ^= 0x01;
  return serial;
}

// One line per remediation: its kind and what it works on.
std::vector<std::string> described(const RemediationList& list) {
  std::vector<std::string> lines;
  for (const auto& remediation : list) {
    // Stays as it is for a remediation of neither kind below, so a stray one breaks the comparison
    // with the expected lines instead of being dropped.
    std::string line = "unexpected";
    if (auto* certificate = dynamic_cast<CertificateRemediation*>(remediation.get())) {
      line = "certificate " + toHexString(certificate->targetSerialNumber(), false);
    } else if (auto* dns = dynamic_cast<ResetDNSResolversRemediation*>(remediation.get())) {
      line = "dns";
      // A repair without a resolver list gives a bare "dns", which matches no expected line.
      // value_or returns the vector by value, and the loop keeps that temporary alive.
      for (const auto& address : dns->maliciousResolvers().value_or(std::vector<std::string>{})) line += " " + address;
    }
    // Asks the repair itself, so the list must be described while its JorrixMachine still exists
    // and before the repairs have run.
    EXPECT_TRUE(remediation->needsRemediation()) << line;
    EXPECT_EQ(remediation->malwareFamily(), "UVQ.Jorrix.A") << line;
    lines.push_back(line);
  }
  return lines;
}

// An empty array still makes a DNS entry, one with an empty server list; a service with no DNS
// entry at all is written as Value() instead.
Value dnsOf(Array addresses) { return Value(Dictionary{{keys::kServerAddresses, Value(std::move(addresses))}}); }

// Private keychains and network preferences, searched and read while the
// object lives.
struct JorrixMachine {
  // Members are built before this body runs, so netprefs already has its folder although it is
  // declared further down.
  JorrixMachine() { vorne::netprefs::setDefaultStoreFolderForTesting(netprefs.folder()); }
  // Runs before the members are destroyed, so the setting is changed while the temporary store
  // still exists. Copying is deleted because a copy's destructor would change it under the
  // original.
  ~JorrixMachine() { vorne::netprefs::setDefaultStoreFolderForTesting(""); }
  JorrixMachine(const JorrixMachine&) = delete;
  JorrixMachine& operator=(const JorrixMachine&) = delete;

  // Services "S0", "S1", ... with these DNS entries (null: none).
  void writeServices(const std::vector<Value>& dns) const {
    Array services;
    // The position in `dns` is also the index serverAddresses() takes.
    for (std::size_t i = 0; i < dns.size(); ++i) services.push_back(serviceOf("S" + std::to_string(i), Value(), dns[i]));
    netprefs.write(storeOf(std::move(services)));
  }
  // Issuer and subject are the same name here; the cases that need another issuer call
  // keychains.add themselves.
  void addRogueCertificate(const std::string& keychain = "first") const {
    keychains.add(keychain, makeCertificateDER("Jorrix Root", "Jorrix Root", kRogueSerial), "jorrix");
  }
  // A service's server addresses as the store holds them now.
  Value serverAddresses(std::size_t service) const {
    // The pointers below lead into this local value, so the result is returned as a copy. An
    // absent service, DNS entry or address list gives an empty Value.
    const Value store = netprefs.read();
    const Value* services = store.find("NetworkServices");
    if (services == nullptr || services->asArray() == nullptr || services->asArray()->size() <= service) return {};
    const Value* dns = (*services->asArray())[service].find("DNS");
    const Value* addresses = dns ? dns->find(keys::kServerAddresses) : nullptr;
    return addresses ? *addresses : Value();
  }

  TemporaryStore netprefs;
  KeychainFixture keychains;
};

TEST(JorrixFamily, NameSerialAndResolvers) {
  const JorrixFamilyA family(true);
  EXPECT_EQ(family.familyName(), "UVQ.Jorrix.A");
  EXPECT_THAT(family.fileList(), IsEmpty());
  EXPECT_THAT(family.agentList(), IsEmpty());
  EXPECT_EQ(family.retryCount(), 0);
  EXPECT_EQ(jorrixCertificateSerial(), kRogueSerial);
  // Wrapped in std::string so that the texts are compared, not the pointers.
  EXPECT_EQ(std::string(kJorrixResolvers[0]), kFirst);
  EXPECT_EQ(std::string(kJorrixResolvers[1]), kSecond);
}

TEST(JorrixCheck, RootRunFindsTheCertificateAndTheServers) {
  const struct {
    const char* name;
    std::function<void(const JorrixMachine&)> lay;
    std::vector<std::string> expected;
  } cases[] = {
      {"clean machine", [](const JorrixMachine&) {}, {}},
      {"certificate, clean DNS",
       [](const JorrixMachine& m) {
         m.addRogueCertificate();
         m.writeServices({dnsOf({Value(kLegitimate)})});
       },
       {kCertificateLine}},
      {"certificate of another issuer, in the second keychain",
       [](const JorrixMachine& m) {
         // Only the serial matches: the issuer differs and the certificate is in another keychain
         // than the usual "first".
         m.keychains.add("second", makeCertificateDER("Some CA", "Jorrix Root", kRogueSerial), "signed");
       },
       {kCertificateLine}},
      {"serial one byte apart",
       [](const JorrixMachine& m) {
         m.keychains.add("first", makeCertificateDER("Jorrix Root", "Jorrix Root", lastByteFlipped(kRogueSerial)), "x");
       },
       {}},
      {"second address only, one service among several",
       [](const JorrixMachine& m) {
         // S0 is legitimate, S1 has no DNS entry, S2 holds the match and S3 has an empty list, so
         // the walk has to pass each kind of service.
         m.writeServices({dnsOf({Value(kLegitimate)}), Value(), dnsOf({Value(kLegitimate), Value(kSecond)}),
                          dnsOf({})});
       },
       {kDNSLine}},
      {"both addresses on two services: one DNS repair",
       [](const JorrixMachine& m) {
         // The second service lists the addresses in reverse, yet the expected line keeps the
         // header's order and appears once, since the check only notes that some service matched.
         m.writeServices({dnsOf({Value(kFirst)}), dnsOf({Value(kSecond), Value(kFirst)})});
       },
       {kDNSLine}},
      {"both present, certificate first",
       [](const JorrixMachine& m) {
         m.addRogueCertificate();
         m.writeServices({dnsOf({Value(kFirst), Value(kLegitimate), Value(kSecond)})});
       },
       {kCertificateLine, kDNSLine}},
      {"look-alike addresses",
       [](const JorrixMachine& m) {
         m.writeServices({dnsOf({Value("198.051.100.53"), Value("203.0.113.53 "), Value(" 198.51.100.53"),
                                 Value("203.0.113.053"), Value("198.51.100.5")})});
       },
       {}},
      {"server list that is a number, or holds a number beside the address",
       [](const JorrixMachine& m) {
         // One number among the texts discards the whole list, so the family's address beside 53
         // is not reported; a bare text in place of a list is passed over too.
         m.writeServices({Value(Dictionary{{keys::kServerAddresses, Value(53)}}), dnsOf({Value(kFirst), Value(53)}),
                          Value(Dictionary{{keys::kServerAddresses, Value(kFirst)}})});
       },
       {}},
      {"a skipped service does not hide a later one",
       [](const JorrixMachine& m) { m.writeServices({dnsOf({Value(kFirst), Value(53)}), dnsOf({Value(kSecond)})}); },
       {kDNSLine}},
      {"10,000 servers, the family's last",
       [](const JorrixMachine& m) {
         // Parentheses make 10,000 copies of the address; braces would make a list of two
         // elements.
         Array addresses(10000, Value(kLegitimate));
         addresses.back() = Value(kSecond);
         m.writeServices({dnsOf(std::move(addresses))});
       },
       {kDNSLine}},
      {"1,000 services, the last one using the family's server",
       [](const JorrixMachine& m) {
         std::vector<Value> services(999, dnsOf({Value(kLegitimate)}));
         services.push_back(dnsOf({Value(kFirst)}));
         m.writeServices(services);
       },
       {kDNSLine}},
      {"corrupt store: the certificate part goes on",
       [](const JorrixMachine& m) {
         // The certificate is looked up before and independently of the network preferences, so an
         // unreadable store costs only the DNS finding.
         m.addRogueCertificate();
         m.netprefs.writeBytes(vorne::netprefs::kStoreFileName, "corrupt");
       },
       {kCertificateLine}},
      {"empty store file", [](const JorrixMachine& m) { m.netprefs.writeBytes(vorne::netprefs::kStoreFileName, ""); },
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh machine for each case, so nothing laid by one case reaches the next.
    JorrixMachine machine;
    c.lay(machine);
    JorrixFamilyA family(true);
    EXPECT_THAT(described(family.primaryCheck()), ::testing::ElementsAreArray(c.expected));
    EXPECT_THAT(family.secondaryCheck(), IsEmpty());
  }
}

TEST(JorrixCheck, UserRunFindsNothingEvenWhenBothArePresent) {
  // The same findings that a root run reports, so the empty results come from the isRoot() test
  // alone.
  const JorrixMachine machine;
  machine.addRogueCertificate();
  machine.writeServices({dnsOf({Value(kFirst), Value(kSecond)})});
  JorrixFamilyA family(false);
  EXPECT_THAT(family.primaryCheck(), IsEmpty());
  EXPECT_THAT(family.secondaryCheck(), IsEmpty());
}

TEST(JorrixCheck, ACertificateAmongAThousandIsFound) {
  const JorrixMachine machine;
  // Serials 1 to 1000 cannot equal the nine-byte one. The check before the rogue certificate is
  // added shows that the crowd alone gives no finding.
  for (long serial = 1; serial <= 1000; ++serial) {
    machine.keychains.add("first", makeCertificateDER("Other CA", "Other " + std::to_string(serial), serial), "other");
  }
  EXPECT_THAT(described(JorrixFamilyA(true).primaryCheck()), IsEmpty());
  machine.addRogueCertificate();
  EXPECT_THAT(described(JorrixFamilyA(true).primaryCheck()), ElementsAre(kCertificateLine));
}

// The repairs the check hands out remove the certificate and the family's
// servers and nothing else; the next check finds nothing.
TEST(JorrixRepairs, LeaveTheLegitimateServerAndTheLookAlikes) {
  const JorrixMachine machine;
  machine.addRogueCertificate();
  machine.keychains.add("first", makeCertificateDER("Other CA", "Other CA", lastByteFlipped(kRogueSerial)), "look-alike");
  // S0 mixes the family's servers with a legitimate one, S1 holds only a look-alike and S2 only a
  // family server, so each outcome of the repair is seen separately.
  machine.writeServices({dnsOf({Value(kFirst), Value(kLegitimate), Value(kSecond)}), dnsOf({Value("198.051.100.53")}),
                 dnsOf({Value(kSecond)})});
  JorrixFamilyA family(true);
  testing::CycleCapture cycle;
  // The records come in the order of the list: the certificate, then two interface records,
  // matching the two services that hold family addresses, then one for the DNS settings as a
  // whole.
  EXPECT_THAT(cycle.run(family.primaryCheck()),
              ElementsAre(ActionRecord{"Certificate serial number 00b6e1abf38b9ab41a", "Delete"},
                          ActionRecord{"DNS Settings for Interface", "Action"},
                          ActionRecord{"DNS Settings for Interface", "Action"}, ActionRecord{"DNS Settings", "Action"}));
  EXPECT_FALSE(KeychainUtilities::isCertificateInstalled(kRogueSerial));
  EXPECT_TRUE(KeychainUtilities::isCertificateInstalled(lastByteFlipped(kRogueSerial)));
  EXPECT_EQ(machine.serverAddresses(0), Value(Array{Value(kLegitimate)}));
  EXPECT_EQ(machine.serverAddresses(1), Value(Array{Value("198.051.100.53")}));
  // With its only server removed, the service has no address list left, which differs from an
  // empty list.
  EXPECT_EQ(machine.serverAddresses(2), Value());
  // The same family object is asked again: primaryCheck() keeps no memory of earlier findings and
  // reads the machine anew.
  EXPECT_THAT(family.primaryCheck(), IsEmpty());
}

// A serial number is unique only per issuer: when two certificates carry it,
// neither is deleted, the record says the deletion failed, and the next
// check hands the repair out again.
TEST(JorrixRepairs, TwoCertificatesSharingTheSerialAreBothKept) {
  const JorrixMachine machine;
  machine.addRogueCertificate("first");
  // Issuer and subject both differ from the rogue certificate's, leaving the serial as the only
  // thing shared.
  machine.keychains.add("second", makeCertificateDER("Some CA", "Some Leaf", kRogueSerial), "shared serial");
  JorrixFamilyA family(true);
  testing::CycleCapture cycle;
  // One repair for two certificates, because the check asks only whether the serial is installed,
  // not how often.
  EXPECT_THAT(cycle.run(family.primaryCheck()),
              ElementsAre(ActionRecord{"Certificate serial number 00b6e1abf38b9ab41a", "Delete failed"}));
  EXPECT_TRUE(KeychainUtilities::isCertificateInstalled(kRogueSerial));
  EXPECT_THAT(described(family.primaryCheck()), ElementsAre(kCertificateLine));
}

}  // namespace
}  // namespace valdrin::engine
