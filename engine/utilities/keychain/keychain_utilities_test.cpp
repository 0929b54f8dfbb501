// Keychain certificates by serial number, over two private login keychains.
#include "engine/utilities/keychain/keychain_utilities.h"

#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/keychain/testing/keychain_fixture.h"
#include "platform/keychain/testing/test_certificates.h"
#include "platform/messagetracer/testing.h"

namespace valdrin::engine::KeychainUtilities {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using vorne::keychain::readCertificateFacts;
using vorne::keychain::testing::KeychainFixture;
using vorne::keychain::testing::makeCertificateDER;

// Logged errors are looked up in the captured records under this domain and key.
constexpr const char* kErrorDomain = "com.orvel.znkv3.error";
constexpr const char* kErrorKey = "com.orvel.message.error";

// Takes the serial from the parsed certificate, so the tests query with the encoded bytes and not
// the integer they passed in. The result is dereferenced unchecked: the DER must parse.
vorne::Data serialOf(const vorne::Data& der) { return readCertificateFacts(der)->serial; }

TEST(KeychainSignatureType, ComparesTheIssuerAndSubjectNames) {
  // The first two cases differ in whether issuer and subject names agree. The null certificate
  // covers the path where no names can be read, which must answer unknown and not
  // externallySigned.
  const struct {
    const char* name;
    X509Certificate certificate;
    SignatureType expected;
  } cases[] = {
      {"self-signed", certificateFromDER(makeCertificateDER("Root A", "Root A", 1)), SignatureType::selfSigned},
      {"CA-issued", certificateFromDER(makeCertificateDER("Root A", "Leaf", 2)), SignatureType::externallySigned},
      {"names unreadable", nullptr, SignatureType::unknown},
  };
  for (const auto& c : cases) EXPECT_EQ(signatureType(c.certificate), c.expected) << c.name;
}

TEST(KeychainCertificates, InstalledFoundDeletedAndGoneForSelfSignedAndIssued) {
  KeychainFixture keychains;
  const vorne::Data selfSigned = makeCertificateDER("Bad Root", "Bad Root", 4242);
  // The leaf shares its issuer name with the root above but has its own serial number, so deleting
  // one must leave the other for the next round of the loop.
  const vorne::Data issued = makeCertificateDER("Bad Root", "Bad Leaf", 4343);
  keychains.add("first", selfSigned, "root");
  keychains.add("second", issued, "leaf");

  EXPECT_TRUE(isCertificateInstalled(serialOf(selfSigned)));
  EXPECT_TRUE(isCertificateInstalled(serialOf(selfSigned), SignatureType::selfSigned));
  EXPECT_FALSE(isCertificateInstalled(serialOf(selfSigned), SignatureType::externallySigned));
  EXPECT_TRUE(isCertificateInstalled(serialOf(issued), SignatureType::externallySigned));
  EXPECT_FALSE(isCertificateInstalled(serialOf(issued), SignatureType::selfSigned));

  // The second deletion answers false because the search by serial number then gives an empty
  // list, which deleteCertificate treats as nothing deleted.
  for (const vorne::Data* der : {&selfSigned, &issued}) {
    EXPECT_TRUE(deleteCertificate(serialOf(*der)));
    EXPECT_FALSE(isCertificateInstalled(serialOf(*der)));
    EXPECT_FALSE(deleteCertificate(serialOf(*der)));
  }
}

TEST(KeychainCertificates, UnknownSerialNumbersAreNeitherFoundNorDeleted) {
  KeychainFixture keychains;
  keychains.add("first", makeCertificateDER("CA", "Someone", 7), "someone");
  // The empty serial number must match nothing; were it taken as no restriction, the one stored
  // certificate would be found and deleted.
  for (const vorne::Data& serial : {vorne::Data{}, vorne::Data{0x08}, vorne::Data(20, 0x5A)}) {
    EXPECT_FALSE(isCertificateInstalled(serial)) << serial.size();
    EXPECT_FALSE(deleteCertificate(serial)) << serial.size();
  }
  // Serial number 7 is stored as the single byte 0x07. Finding it shows that the misses above did
  // not come from an unusable keychain and that the failed deletions removed nothing.
  EXPECT_TRUE(isCertificateInstalled(vorne::Data{0x07}));
}

TEST(KeychainCertificates, TwoIssuersWithOneSerialKeepBothAndLog) {
  KeychainFixture keychains;
  // Only the issuer differs, which is enough to make the DER differ. Both therefore survive the
  // removal of duplicates in deleteCertificate, and the count of 2 makes it refuse.
  const vorne::Data fromA = makeCertificateDER("Authority A", "Server", 99);
  const vorne::Data fromB = makeCertificateDER("Authority B", "Server", 99);
  keychains.add("first", fromA, "a");
  keychains.add("second", fromB, "b");
  vorne::messagetracer::testing::CapturedRecords tracer;

  EXPECT_FALSE(deleteCertificate(serialOf(fromA)));
  // The serial number is logged in hexadecimal: 99 is 0x63.
  EXPECT_THAT(tracer.values(kErrorDomain, kErrorKey),
              ElementsAre("Not deleting certificate 63: 2 certificates carry that serial number"));
  EXPECT_TRUE(isCertificateInstalled(serialOf(fromA)));
  std::optional<vorne::Value> both;
  // Queried directly without a serial number, because isCertificateInstalled looks at one match
  // only and could not tell whether both certificates are still there.
  ASSERT_EQ(vorne::keychain::copyMatching({{vorne::keychain::kQueryClass, vorne::keychain::kClassCertificate},
                                           {vorne::keychain::kQueryReturnReference, true}},
                                          both),
            vorne::keychain::kStatusSuccess);
  EXPECT_EQ(both->asArray()->size(), 2u);
}

TEST(KeychainCertificates, OneCertificateInBothKeychainsIsDeletedFromBoth) {
  KeychainFixture keychains;
  const vorne::Data der = makeCertificateDER("Bad Root", "Bad Root", 5);
  // The two entries have equal DER under different labels, so sorting and removing duplicates
  // leaves one certificate. The single delete query, by serial number and digest, must then clear
  // both keychains.
  keychains.add("first", der, "copy 1");
  keychains.add("second", der, "copy 2");
  vorne::messagetracer::testing::CapturedRecords tracer;
  EXPECT_TRUE(deleteCertificate(serialOf(der)));
  EXPECT_FALSE(isCertificateInstalled(serialOf(der)));
  // No record at all: copies of one certificate must not trigger the ambiguity message.
  EXPECT_THAT(tracer.records(), IsEmpty());
}

TEST(KeychainCertificates, ACorruptKeychainAnswersFalseAndDeletesNothing) {
  KeychainFixture keychains;
  const vorne::Data der = makeCertificateDER("Bad Root", "Bad Root", 6);
  // The intact certificate lies in the keychain searched second, so the answers below show that a
  // failure in the first is not skipped over.
  keychains.add("second", der, "kept");
  // The temporary stream is closed at the end of this statement, so the bad content is on disk
  // before the next search.
  std::ofstream(keychains.path("first")) << "not a keychain";
  EXPECT_FALSE(isCertificateInstalled(serialOf(der)));
  EXPECT_FALSE(deleteCertificate(serialOf(der)));
  // With the unreadable file gone the certificate is found again, which proves that the failed
  // deletion left it in place.
  std::filesystem::remove(keychains.path("first"));
  EXPECT_TRUE(isCertificateInstalled(serialOf(der)));
}

}  // namespace
}  // namespace valdrin::engine::KeychainUtilities
