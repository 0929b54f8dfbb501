#include "engine/utilities/keychain/keychain_utilities.h"

#include <algorithm>
#include <string>
#include <vector>

#include "engine/core/logging/engine_log.h"
#include "framework/runtime/utilities/hex.h"
#include "platform/keychain/certificate_facts.h"
#include "platform/keychain/keychain_service.h"

namespace valdrin::engine::KeychainUtilities {
namespace {

namespace kc = vorne::keychain;

// The name components of one name field of the certificate-values answer;
// null when the field is missing or is no property record.
const vorne::Value* nameComponents(const vorne::Value& values, const char* field) {
  const vorne::Value* property = values.find(field);
  if (property == nullptr || property->asDictionary() == nullptr) return nullptr;
  return property->find(kCertificatePropertyValue);
}

// The DER of every certificate the searched keychains hold with this serial
// number, in search order; none when the search fails.
std::optional<std::vector<vorne::Data>> certificatesWithSerial(const vorne::Data& serialNumber) {
  const vorne::Dictionary query{{kc::kQueryClass, kc::kClassCertificate},
                                {kc::kAttributeSerialNumber, serialNumber},
                                {kc::kQueryReturnReference, true},
                                {kc::kQueryMatchLimit, kc::kMatchLimitAll}};
  std::optional<vorne::Value> result;
  const kc::KeychainStatus status = kc::copyMatching(query, result);
  if (status == kc::kStatusItemNotFound) return std::vector<vorne::Data>{};
  if (status != kc::kStatusSuccess || !result || result->asArray() == nullptr) return std::nullopt;
  std::vector<vorne::Data> found;
  for (const vorne::Value& item : *result->asArray()) {
    if (const vorne::Data* der = item.asData()) found.push_back(*der);
  }
  return found;
}

}  // namespace

SignatureType signatureType(const X509Certificate& certificate) {
  std::string errorText;
  const auto values = copyCertificateValues(certificate, {kX509V1IssuerName, kX509V1SubjectName}, errorText);
  if (!values) return SignatureType::unknown;
  // Each record also carries its own field's label, which always differs
  // between issuer and subject; the names themselves are what must agree.
  const vorne::Value* issuer = nameComponents(*values, kX509V1IssuerName);
  const vorne::Value* subject = nameComponents(*values, kX509V1SubjectName);
  if (issuer == nullptr || subject == nullptr) return SignatureType::unknown;
  return *issuer == *subject ? SignatureType::selfSigned : SignatureType::externallySigned;
}

bool isCertificateInstalled(const vorne::Data& serialNumber, std::optional<SignatureType> wanted) {
  const vorne::Dictionary query{{kc::kQueryClass, kc::kClassCertificate},
                                {kc::kAttributeSerialNumber, serialNumber},
                                {kc::kQueryReturnReference, true},
                                {kc::kQueryMatchLimit, kc::kMatchLimitOne}};
  std::optional<vorne::Value> result;
  if (kc::copyMatching(query, result) != kc::kStatusSuccess || !result) return false;
  const vorne::Data* der = result->asData();
  if (der == nullptr) return false;
  if (!wanted) return true;
  return signatureType(certificateFromDER(*der)) == *wanted;
}

bool deleteCertificate(const vorne::Data& serialNumber) {
  auto found = certificatesWithSerial(serialNumber);
  if (!found || found->empty()) return false;
  // The same certificate in the login and the system keychain is one certificate.
  std::sort(found->begin(), found->end());
  found->erase(std::unique(found->begin(), found->end()), found->end());
  if (found->size() > 1) {
    logError("Not deleting certificate " + toHexString(serialNumber, false) + ": " +
             std::to_string(found->size()) + " certificates carry that serial number");
    return false;
  }
  const auto facts = kc::readCertificateFacts(found->front());
  if (!facts) return false;
  // Named by its digest as well, so only this certificate goes, even if
  // another with the same serial number arrives meanwhile.
  const vorne::Dictionary query{{kc::kQueryClass, kc::kClassCertificate},
                                {kc::kAttributeSerialNumber, serialNumber},
                                {kc::kAttributeSHA256, facts->sha256},
                                {kc::kQueryMatchLimit, kc::kMatchLimitOne}};
  return kc::deleteMatching(query) == kc::kStatusSuccess;
}

}  // namespace valdrin::engine::KeychainUtilities
