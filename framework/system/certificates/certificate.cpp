/*
 * Wraps an X.509 handle and turns the lookups of the certificate service into plain values or
 * exceptions. Absent fields raise VDKeychainError, an absent encoding VDCodeSignatureError, while
 * the descriptions catch such errors and fall back to shorter text. Deletion goes through one
 * process-wide callback, kept behind a mutex, which must be installed beforehand and is given the
 * issuer and serial number.
 */
#include "framework/system/certificates/certificate.h"

#include <cstdio>
#include <mutex>

#include "framework/runtime/utilities/hex.h"
#include "framework/system/certificates/keychain_error.h"
#include "framework/system/codesign/code_signature_error.h"

namespace valdrin {
namespace {

// A function-local static is built on first use, so installing a deleter during static
// initialisation elsewhere finds the lock ready.
std::mutex& deleterLock() {
  static std::mutex lock;
  return lock;
}

VDKeychainCertificateDeleter& installedDeleter() {
  static VDKeychainCertificateDeleter deleter;
  return deleter;
}

}  // namespace

// Replaces the deleter held so far; an empty function uninstalls it.
void installKeychainCertificateDeleter(VDKeychainCertificateDeleter deleter) {
  std::lock_guard guard(deleterLock());
  installedDeleter() = std::move(deleter);
}

VDCertificate::VDCertificate(X509Certificate cert) : VDCertificate(std::move(cert), "VDCertificate") {}

VDCertificate::VDCertificate(X509Certificate cert, const std::string& category)
    : logger_(kFrameworkLogSubsystem, category), cert_(std::move(cert)) {}

std::string VDCertificate::description() {
  // Only the exception is swallowed here: getCommonName() has already logged its critical line by
  // then.
  try {
    return "VDCertificate[" + getCommonName() + "]";
  } catch (const std::exception&) {
  }
  try {
    // Read directly: describing a certificate prints nothing.
    if (const auto serial = copySerialNumber(cert_)) return "VDCertificate[" + toHexString(*serial, false) + "]";
  } catch (const std::exception&) {
  }
  return "VDCertificate[]";
}

vorne::Value VDCertificate::getValues(const std::vector<std::string>& keys) {
  std::string errorText;
  if (auto values = copyCertificateValues(cert_, keys, errorText)) return *values;
  // The service may fail without a text, in which case the exception alone reports it.
  if (!errorText.empty()) logger_.critical("Failed to get certificate information: " + errorText, true);
  throw VDKeychainError(VDKeychainError::InternalError);
}

std::string VDCertificate::getCommonName() {
  std::optional<std::string> commonName;
  const auto errorCase = keychainErrorFromStatus(copyCommonName(cert_, commonName));
  if (errorCase != VDKeychainError::Success) {
    logger_.critical("Failed to retrieve common name for: " + describeCertificateObject(cert_) + " - " +
                         VDKeychainError::caseName(errorCase),
                     false);
    throw VDKeychainError(errorCase);
  }
  // A certificate without a common name can end here, with a success status and no value, so the
  // status alone does not prove that a name exists.
  if (!commonName) {
    logger_.critical("Received success, but common name is nil: Success - nil", false);
    throw VDKeychainError(VDKeychainError::InternalError);
  }
  return *commonName;
}

std::string VDCertificate::getSubjectSummary() {
  if (auto summary = copySubjectSummary(cert_)) return *summary;
  logger_.critical("Got an invalid value from cert summary: " + describeCertificateObject(cert_), false);
  throw VDKeychainError(VDKeychainError::InternalError);
}

vorne::Data VDCertificate::getSerialNumber() {
  if (auto serial = copySerialNumber(cert_)) {
    // The serial's hex line on standard output, which the dispatch service
    // logs for a plugin: a record of the certificates the run looked at.
    std::printf("%s\n", toHexString(*serial, false).c_str());
    // Standard output is fully buffered when it is a pipe; flushing hands the line over now and
    // not at exit.
    std::fflush(stdout);
    return *serial;
  }
  logger_.critical("No serial for certificate: " + describeCertificateObject(cert_), false);
  throw VDKeychainError(VDKeychainError::MissingAttribute);
}

vorne::Data VDCertificate::getIssuerName() {
  if (auto issuer = copyIssuerName(cert_)) return *issuer;
  logger_.critical("No issuer for certificate: " + describeCertificateObject(cert_), false);
  throw VDKeychainError(VDKeychainError::MissingAttribute);
}

std::string VDCertificate::getLongDescription() {
  if (auto text = copyLongDescription(cert_)) return *text;
  // Unlike the other getters, this one leaves no log line when the text is absent.
  throw VDKeychainError(VDKeychainError::MissingAttribute);
}

bool VDCertificate::isSelfSigned() {
  // Self-signed here means that the issuer and subject names are equal; no signature is verified.
  // The values stay in a local because the pointers compared below point into them.
  const vorne::Value values = getValues({kX509V1IssuerName, kX509V1SubjectName});
  // A name without its value entry counts as a missing name.
  auto components = [&](const char* oid) -> const vorne::Value* {
    const vorne::Value* property = values.find(oid);
    if (!property || !property->asDictionary()) return nullptr;
    return property->find(kCertificatePropertyValue);
  };
  // The subject is tested first, so a certificate lacking both names reports the subject.
  const vorne::Value* subject = components(kX509V1SubjectName);
  if (!subject) {
    logger_.critical("Invalid or missing subject name", true);
    throw VDKeychainError(VDKeychainError::InternalError);
  }
  const vorne::Value* issuer = components(kX509V1IssuerName);
  if (!issuer) {
    logger_.critical("Invalid or missing issuer name", true);
    throw VDKeychainError(VDKeychainError::InternalError);
  }
  return *issuer == *subject;
}

vorne::Data VDCertificate::getDERData() {
  if (auto der = copyDERData(cert_)) return *der;
  logger_.critical("Failed to retrieve DER encoding", true);
  throw VDCodeSignatureError(VDCodeSignatureError::GenericFailure);
}

void VDCertificate::deleteFromKeychain() {
  VDKeychainCertificateDeleter deleter;
  {
    // The deleter is copied under the lock and called after its release, so a slow deleter holds
    // up no one, and one that installs another does not deadlock on the mutex.
    std::lock_guard guard(deleterLock());
    deleter = installedDeleter();
  }
  // Reading the serial number also prints its hex line. Both fields are read before the deleter is
  // tested, so a certificate lacking one gives MissingAttribute even when no deleter is installed.
  const vorne::Data serial = getSerialNumber();
  const vorne::Data issuer = getIssuerName();
  if (!deleter) throw VDKeychainError(VDKeychainError::InternalError);
  deleter(issuer, serial);
}

VDCodeSigningCertificate::VDCodeSigningCertificate(X509Certificate cert)
    : VDCertificate(std::move(cert), "VDCodeSigningCertificate") {}

std::string VDCodeSigningCertificate::description() {
  try {
    // There is no fallback to the serial number here, unlike in the base class.
    return "VDCodeSigningCertificate[" + getCommonName() + "]";
  } catch (const std::exception&) {
    return "VDCodeSigningCertificate[]";
  }
}

}  // namespace valdrin
