#pragma once
// Certificates that malware families leave in the keychain: whether one with
// a known serial number is installed, and its deletion. The keychains
// searched are the caller's login keychain, then the system keychain.

#include <optional>

#include "framework/system/certificates/x509_service.h"
#include "platform/values/value.h"

namespace valdrin::engine::KeychainUtilities {

enum class SignatureType { selfSigned, externallySigned, unknown };

// selfSigned when the certificate's issuer and subject names are the same,
// externallySigned when they differ, unknown when either cannot be read.
SignatureType signatureType(const X509Certificate& certificate);

// Whether a certificate whose serial number (the raw bytes the keychain
// stores) is `serialNumber` is installed, and, when a signature type is
// asked for, whether the first one found has it. Failures answer false.
bool isCertificateInstalled(const vorne::Data& serialNumber,
                            std::optional<SignatureType> signatureType = std::nullopt);

// Deletes the certificate with this serial number from every searched
// keychain that holds it. A serial number is unique only per issuer, so when
// several different certificates carry it none is deleted: that is logged and
// answers false. False also when none carries it or the keychain fails.
bool deleteCertificate(const vorne::Data& serialNumber);

}  // namespace valdrin::engine::KeychainUtilities
