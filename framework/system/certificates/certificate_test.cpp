// Certificates over X.509: fields, descriptions, self-signed test, and that
// nothing reaches standard output.

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "framework/system/certificates/certificate.h"
#include "framework/system/certificates/keychain_error.h"
#include "framework/system/codesign/code_signature_error.h"
#include "platform/log/testing.h"

namespace valdrin {
namespace {

// The build supplies this folder as a macro.
const std::filesystem::path kPki = VALDRIN_TEST_PKI_DIR;

// Gives null when the file cannot be opened or holds no readable certificate; otherwise the handle
// owns the certificate and frees it with X509_free.
X509Certificate readPem(const std::string& name) {
  FILE* file = std::fopen((kPki / name).c_str(), "r");
  if (!file) return nullptr;
  X509* cert = PEM_read_X509(file, nullptr, nullptr, nullptr);
  std::fclose(file);
  return cert ? X509Certificate(cert, X509_free) : nullptr;
}

// A self-signed certificate with the serial 0x01AB and, when given, a common name.
X509Certificate makeCertificate(const char* commonName) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = X509_new();
  // As big-endian bytes this is 01 AB, which the tests expect as "01ab", leading zero included.
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 0x01AB);
  X509_gmtime_adj(X509_getm_notBefore(cert), 0);
  // Valid for one hour from now.
  X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
  // This name belongs to the certificate: entries added to it change the subject in place, and it
  // must not be freed separately.
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("Test Org"), -1, -1, 0);
  if (commonName) {
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(commonName), -1, -1,
                               0);
  }
  // The name is copied, so this must follow the last entry added. Using the subject as issuer is
  // what makes isSelfSigned() true.
  X509_set_issuer_name(cert, name);
  X509_set_pubkey(cert, key);
  // The signature covers the fields set above, so signing comes last.
  X509_sign(cert, key, EVP_sha256());
  // The certificate keeps its own reference to the key.
  EVP_PKEY_free(key);
  return X509Certificate(cert, X509_free);
}

TEST(VDCertificate, FieldsOfTheMakersCertificates) {
  VDCertificate leaf(readPem("orvel-leaf.pem"));
  EXPECT_EQ(leaf.getCommonName(), "Orvel Code Signing (test)");
  EXPECT_EQ(leaf.getSubjectSummary(), "Orvel Code Signing (test)");
  EXPECT_EQ(leaf.getLongDescription(), "CN=Orvel Code Signing (test),OU=ORVELTEAM1,O=Orvel");
  EXPECT_EQ(leaf.description(), "VDCertificate[Orvel Code Signing (test)]");
  EXPECT_FALSE(leaf.isSelfSigned());
  EXPECT_TRUE(VDCertificate(readPem("orvel-root.pem")).isSelfSigned());

  const vorne::Data der = leaf.getDERData();
  // Decoding the encoded bytes must give an equal certificate.
  const auto again = certificateFromDER(der);
  ASSERT_TRUE(again);
  EXPECT_EQ(X509_cmp(again.get(), leaf.cert().get()), 0);
  // One byte short, the encoding no longer has the length its header announces, and decoding gives
  // null, not a partial certificate.
  EXPECT_EQ(certificateFromDER(vorne::Data(der.begin(), der.end() - 1)), nullptr);
}

TEST(VDCertificate, SerialNumberIsReturnedAndPrintedAsAHexLine) {
  VDCertificate cert(makeCertificate(nullptr));
  ::testing::internal::CaptureStdout();
  const vorne::Data serial = cert.getSerialNumber();
  // This goes through the serial fallback, so a print there would show up as a second "01ab" line
  // in the capture.
  const std::string description = cert.description();
  // The getter prints its line; the description only reads the serial.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "01ab\n");
  EXPECT_EQ(serial, (vorne::Data{0x01, 0xAB}));
  // No common name: the description falls back to the serial number.
  EXPECT_EQ(description, "VDCertificate[01ab]");
  EXPECT_EQ(VDCodeSigningCertificate(makeCertificate(nullptr)).description(), "VDCodeSigningCertificate[]");
  EXPECT_EQ(VDCodeSigningCertificate(makeCertificate("Signer")).description(), "VDCodeSigningCertificate[Signer]");
  // Without a common name the summary falls back to the organisation.
  EXPECT_EQ(cert.getSubjectSummary(), "Test Org");
  EXPECT_TRUE(cert.isSelfSigned());
}

TEST(VDCertificate, MissingFieldsThrowTheirCasesAfterTheirLines) {
  // Capturing has to start before the first failing call, whose line is expected at the front
  // below.
  vorne::log::testing::CapturedLog capture;
  VDCertificate cert(makeCertificate(nullptr));
  try {
    cert.getCommonName();
    // Reached only if nothing was thrown; without it a missing exception would pass unnoticed.
    FAIL() << "no error";
  } catch (const VDKeychainError& error) {
    EXPECT_EQ(error.errorCase(), VDKeychainError::InternalError);
  }
  // With a null handle neither the common name nor the serial number can be read, so the
  // description ends at its last fallback.
  VDCertificate empty(nullptr);
  EXPECT_EQ(empty.description(), "VDCertificate[]");
  try {
    empty.getDERData();
    FAIL() << "no error";
  } catch (const VDCodeSignatureError& error) {
    EXPECT_EQ(error.errorCase(), VDCodeSignatureError::GenericFailure);
  }
  try {
    empty.getSerialNumber();
    FAIL() << "no error";
  } catch (const VDKeychainError& error) {
    EXPECT_EQ(error.errorCase(), VDKeychainError::MissingAttribute);
  }
  const auto messages = capture.messages({.includePrivate = true});
  EXPECT_EQ(messages.front(), "Received success, but common name is nil: Success - nil");
  // Searched for and not taken by position, since describing the empty certificate can log lines
  // of its own in between.
  EXPECT_NE(std::find(messages.begin(), messages.end(), "Failed to retrieve DER encoding"), messages.end());
}

TEST(VDCertificate, DeletingAsksTheInstalledKeychainWithTheIssuerAndSerialNumber) {
  VDCertificate cert(makeCertificate("To Delete"));
  // The deleter is shared by the whole process, so this expects that no earlier test left one
  // installed.
  EXPECT_THROW(cert.deleteFromKeychain(), VDKeychainError);
  vorne::Data askedIssuer;
  vorne::Data askedSerial;
  installKeychainCertificateDeleter([&](const vorne::Data& issuer, const vorne::Data& serial) {
    askedIssuer = issuer;
    askedSerial = serial;
  });
  cert.deleteFromKeychain();
  // The lambda refers to locals of this test and must not stay installed after they are gone.
  installKeychainCertificateDeleter(nullptr);
  EXPECT_EQ(askedSerial, (vorne::Data{0x01, 0xAB}));
  // The issuer's name as DER: it names the certificate together with the serial.
  unsigned char* issuer = nullptr;
  // Given a null pointer, i2d_X509_NAME allocates the buffer itself, and the caller has to release
  // it with OPENSSL_free.
  const int length = i2d_X509_NAME(X509_get_issuer_name(cert.cert().get()), &issuer);
  ASSERT_GT(length, 0);
  EXPECT_EQ(askedIssuer, vorne::Data(issuer, issuer + length));
  OPENSSL_free(issuer);
}

TEST(KeychainErrorFromStatus, SuccessNotFoundAndUnhandledStatuses) {
  vorne::log::testing::CapturedLog capture;
  EXPECT_EQ(keychainErrorFromStatus(0), VDKeychainError::Success);
  EXPECT_EQ(keychainErrorFromStatus(-25300), VDKeychainError::NotFound);
  // Success and not-found are ordinary answers and log nothing.
  EXPECT_TRUE(capture.entries().empty());
  // A status without a case of its own becomes Unknown and logs one fault entry, which keeps the
  // number and its system text because the case alone would lose them.
  EXPECT_EQ(keychainErrorFromStatus(-67062), VDKeychainError::Unknown);
  const auto entries = capture.entries({.includePrivate = true});
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].message, "Unhandled keychain status code: -67062 - The code is not signed at all.");
  EXPECT_EQ(entries[0].type, vorne::log::Type::Fault);
  EXPECT_EQ(VDKeychainError(VDKeychainError::InvalidCertData).code(), 5);
}

}  // namespace
}  // namespace valdrin
