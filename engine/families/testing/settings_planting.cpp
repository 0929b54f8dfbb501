/*
 * Changes two kinds of system settings for a planting, keychain certificates and network service
 * protocols, and prints what the later run is expected to do with them. The setters and the print
 * functions share no state, so a planting has to call both for a setting to be checked.
 */
#include "engine/families/testing/settings_planting.h"

#include <iostream>
#include <memory>
#include <stdexcept>

#include "framework/runtime/utilities/hex.h"
#include "platform/keychain/certificate_facts.h"
#include "platform/keychain/keychain_file.h"
#include "platform/keychain/keychain_service.h"

namespace valdrin::testing {

namespace kc = vorne::keychain;

void addSystemKeychainCertificate(const vorne::Data& der, const std::string& label) {
  std::unique_ptr<kc::KeychainFile> keychain;
  if (kc::KeychainFile::open(kc::kSystemKeychainPath, kc::KeychainPlace::System, true, true, keychain) !=
      kc::kStatusSuccess) {
    throw std::runtime_error("cannot open the system keychain");
  }
  // The keychain takes the parsed facts, not the raw bytes, so data that cannot be read as a
  // certificate stops here.
  const auto facts = kc::readCertificateFacts(der);
  if (!facts) throw std::runtime_error("cannot read the test certificate " + label);
  const auto status = keychain->add(*facts, label);
  // A duplicate counts as success, which lets the same planting be laid repeatedly.
  if (status != kc::kStatusSuccess && status != kc::kStatusDuplicateItem) {
    throw std::runtime_error("cannot add the test certificate " + label);
  }
}

void setNetworkServiceProtocol(vorne::netprefs::ProtocolType type,
                               const std::vector<std::pair<std::string, vorne::Dictionary>>& services) {
  const auto preferences = vorne::netprefs::Preferences::create("valdrintest.planting");
  if (!preferences || !preferences->lock()) throw std::runtime_error("cannot lock the network preferences");
  for (const auto& [serviceID, configuration] : services) {
    // An existing service is kept and only its protocol entry is set; a new one gets its id for
    // both arguments.
    if (preferences->serviceEntry(serviceID) == nullptr && !preferences->addNetworkService(serviceID, serviceID)) {
      throw std::runtime_error("cannot add the network service " + serviceID);
    }
    if (!preferences->setProtocolEntry(serviceID, type, configuration)) {
      throw std::runtime_error("cannot set the settings of " + serviceID);
    }
  }
  // One commit covers the whole list, so a throw in the loop leaves nothing committed, and
  // applying is tried only after the commit succeeded.
  if (!preferences->commitChanges() || !preferences->applyChanges()) {
    throw std::runtime_error("cannot save the network preferences");
  }
  preferences->unlock();
}

// `removed` is the expected outcome; nothing is deleted here.
void printCertificate(bool removed, const vorne::Data& serial) {
  std::cout << (removed ? "certificate-removed " : "certificate-kept ") << toHexString(serial, false) << std::endl;
}

void printDNSServer(bool removed, const std::string& serviceID, const std::string& address) {
  std::cout << (removed ? "dns-removed " : "dns-kept ") << serviceID << " " << address << std::endl;
}

}  // namespace valdrin::testing
