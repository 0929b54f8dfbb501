/*
 * Finds and deletes certificates in the keychain with queries written as dictionaries. The
 * getCertificates overloads differ only in the attributes they hand to findCertificates, which
 * adds the defaults and parses the results. deleteCertificate and the deleter installed by the
 * constructor share deleteMatching. A failed status becomes a VDKeychainError and is thrown.
 */
#include "framework/system/keychain/keychain_api.h"

#include "framework/runtime/utilities/hex.h"
#include "framework/system/certificates/keychain_error.h"
#include "platform/keychain/keychain_service.h"

namespace valdrin {
namespace {

namespace kc = vorne::keychain;

// A query or result as one line: "{key: value, ...}", bytes as <hex>.
std::string describe(const vorne::Value& value) {
  // Tries one type after another and calls itself for arrays and dictionaries, so a nested query
  // still ends up on one line.
  if (value.isNull()) return "nil";
  if (const bool* flag = value.asBool()) return *flag ? "true" : "false";
  if (const std::string* text = value.asString()) return "\"" + *text + "\"";
  if (const vorne::Data* bytes = value.asData()) return "<" + toHexString(*bytes, false) + ">";
  if (auto number = value.asInt64()) return std::to_string(*number);
  if (const vorne::Array* items = value.asArray()) {
    std::string text = "[";
    for (std::size_t i = 0; i < items->size(); ++i) text += (i ? ", " : "") + describe((*items)[i]);
    return text + "]";
  }
  if (const vorne::Dictionary* entries = value.asDictionary()) {
    std::string text = "{";
    bool first = true;
    for (const auto& [key, entry] : *entries) {
      text += (first ? "" : ", ") + key + ": " + describe(entry);
      first = false;
    }
    return text + "}";
  }
  // Reached by types without a branch above, such as dates.
  return "<value>";
}

void deleteMatching(VDLogger& logger, const vorne::Data& issuer, const vorne::Data& serialNumber) {
  // A serial number is unique only within its issuer, so both are needed to name a certificate.
  // The limit covers all matches, so further copies go too.
  const vorne::Dictionary query{{kc::kQueryClass, kc::kClassCertificate},
                                {kc::kAttributeIssuer, issuer},
                                {kc::kAttributeSerialNumber, serialNumber},
                                {kc::kQueryMatchLimit, kc::kMatchLimitAll}};
  const VDKeychainError::Case errorCase = keychainErrorFromStatus(kc::deleteMatching(query));
  // Every other case is logged and thrown, including a certificate that was not found.
  if (errorCase == VDKeychainError::Success) return;
  logger.critical("Failed to delete certificate " + toHexString(serialNumber, false), true);
  throw VDKeychainError(errorCase);
}

}  // namespace

ValdrinPluginKeychainAPI::ValdrinPluginKeychainAPI() {
  // The deleter holds its own copy of the logger and no pointer to this object, so it may outlive
  // it. It is mutable because deleteMatching takes the logger by non-const reference.
  installKeychainCertificateDeleter([logger = logger_](const vorne::Data& issuer, const vorne::Data& serial) mutable {
    deleteMatching(logger, issuer, serial);
  });
}

std::vector<std::shared_ptr<VDCertificate>> ValdrinPluginKeychainAPI::findCertificates(
    const vorne::Dictionary& query) {
  VDLogger logger("VDKeychainAPI");
  vorne::Dictionary merged{{kc::kQueryClass, kc::kClassCertificate},
                           {kc::kQueryReturnReference, true},
                           {kc::kQueryMatchLimit, kc::kMatchLimitAll}};
  // Applied after the defaults, so a caller's value replaces the default under the same key. A
  // label query adds a fourth entry to the three above.
  for (const auto& [key, value] : query) merged[key] = value;

  std::optional<vorne::Value> result;
  const VDKeychainError::Case errorCase = keychainErrorFromStatus(kc::copyMatching(merged, result));
  // No match is thrown, not returned as an empty list, but is not logged as critical like the
  // failures below.
  if (errorCase == VDKeychainError::NotFound) throw VDKeychainError(errorCase);
  if (errorCase != VDKeychainError::Success) {
    logger.critical("Error while searching keychain with query: " + describe(vorne::Value(merged)), true);
    throw VDKeychainError(errorCase);
  }
  // A missing result and a result that is not an array both become null and are handled together.
  const vorne::Array* references = result ? result->asArray() : nullptr;
  if (!references) {
    logger.critical("Incompatible result type from keychain query: " + describe(result.value_or(vorne::Value())) +
                        " - Requested type: " + describe(merged[kc::kQueryClass]),
                    false);
    throw VDKeychainError(VDKeychainError::InternalError);
  }
  std::vector<std::shared_ptr<VDCertificate>> certificates;
  for (const vorne::Value& reference : *references) {
    X509Certificate cert = reference.asData() ? certificateFromDER(*reference.asData()) : nullptr;
    // One unreadable item fails the whole search; no partial list is returned.
    if (!cert) {
      logger.critical("Keychain query returned data that is no certificate", false);
      throw VDKeychainError(VDKeychainError::InvalidCertData);
    }
    certificates.push_back(std::make_shared<VDCertificate>(std::move(cert)));
  }
  return certificates;
}

namespace {

ValdrinPluginKeychainAPIProtocol::Certificates asProtocols(std::vector<std::shared_ptr<VDCertificate>> found) {
  // A vector of derived pointers does not convert to a vector of base pointers as a whole, so the
  // range constructor converts each element.
  return {found.begin(), found.end()};
}

}  // namespace

ValdrinPluginKeychainAPIProtocol::Certificates ValdrinPluginKeychainAPI::getCertificates() {
  // The empty query leaves only the defaults, which ask for every certificate.
  return asProtocols(findCertificates({}));
}

ValdrinPluginKeychainAPIProtocol::Certificates ValdrinPluginKeychainAPI::getCertificates(const std::string& label) {
  return asProtocols(findCertificates({{kc::kAttributeLabel, label}}));
}

ValdrinPluginKeychainAPIProtocol::Certificates ValdrinPluginKeychainAPI::getCertificates(
    const vorne::Data& serialNumber) {
  // Without an issuer this may return certificates of different issuers that share the number.
  return asProtocols(findCertificates({{kc::kAttributeSerialNumber, serialNumber}}));
}

void ValdrinPluginKeychainAPI::deleteCertificate(const vorne::Data& issuer, const vorne::Data& serialNumber) {
  deleteMatching(logger_, issuer, serialNumber);
}

}  // namespace valdrin
