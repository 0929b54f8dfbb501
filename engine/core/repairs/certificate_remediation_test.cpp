// Certificate removal over two private login keychains.
#include "engine/core/repairs/certificate_remediation.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/core/testing/scripted_family.h"
#include "engine/utilities/keychain/keychain_utilities.h"
#include "platform/keychain/testing/keychain_fixture.h"
#include "platform/keychain/testing/test_certificates.h"

namespace valdrin::engine {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;
using testing::CycleCapture;
using vorne::keychain::readCertificateFacts;
using vorne::keychain::testing::KeychainFixture;
using vorne::keychain::testing::makeCertificateDER;

TEST(CertificateRemediation, DeletesByContentBytesAndRecordsEachOutcomeOnce) {
  KeychainFixture keychains;
  // The first content byte EB has its top bit set, so DER puts 00 before it to keep the number
  // positive. That 00 belongs to the serial and must be passed and recorded with it.
  const vorne::Data rogueSerial = {0x00, 0xEB, 0x08, 0x6A, 0x4F, 0x53, 0xBE, 0xBA, 0x4D};
  const vorne::Data rogue = makeCertificateDER("Rogue Root", "Rogue Root", rogueSerial);
  // Makes sure that the generated certificate carries exactly these bytes; otherwise a failed
  // deletion could be the fixture's doing.
  ASSERT_EQ(readCertificateFacts(rogue)->serial, rogueSerial);
  keychains.add("first", rogue, "rogue");
  keychains.add("second", makeCertificateDER("Good CA", "Good", 7), "good");

  auto found = std::make_shared<CertificateRemediation>(rogueSerial, "UVQ.Test.A");
  // No certificate in either keychain has this serial, so the deletion finds nothing and is
  // recorded as failed.
  auto missing = std::make_shared<CertificateRemediation>(vorne::Data{0x01, 0xAB, 0xFF}, "UVQ.Test.A");
  EXPECT_TRUE(found->needsRemediation());
  CycleCapture cycle;
  // Named twice, run once: the flag is cleared whatever the outcome.
  EXPECT_THAT(cycle.run({found, missing, found}),
              ElementsAre(Pair("Certificate serial number 00eb086a4f53beba4d", "Delete"),
                          Pair("Certificate serial number 01abff", "Delete failed")));
  // The label holds no "/", so the file-action record equals the pair in full instead of being cut
  // to a last path part.
  EXPECT_THAT(cycle.fileActions(), ElementsAre(Pair("Certificate serial number 00eb086a4f53beba4d", "Delete"),
                                               Pair("Certificate serial number 01abff", "Delete failed")));
  EXPECT_FALSE(found->needsRemediation());
  EXPECT_FALSE(missing->needsRemediation());
  EXPECT_FALSE(KeychainUtilities::isCertificateInstalled(rogueSerial));
  // The other keychain's certificate, serial 7, must survive: only the serial asked for may go.
  EXPECT_TRUE(KeychainUtilities::isCertificateInstalled(vorne::Data{0x07}));
}

TEST(CertificateRemediation, ASerialTwoIssuersShareIsKeptInBoth) {
  KeychainFixture keychains;
  keychains.add("first", makeCertificateDER("Authority A", "Server", 99), "a");
  keychains.add("second", makeCertificateDER("Authority B", "Server", 99), "b");
  CycleCapture cycle;
  // 99 is 63 in hexadecimal and below 80, so it takes one byte with no 00 in front. Each keychain
  // holds a match, and with two candidates the deletion picks neither.
  EXPECT_THAT(cycle.run({std::make_shared<CertificateRemediation>(vorne::Data{99}, "UVQ.Test.A")}),
              ElementsAre(Pair("Certificate serial number 63", "Delete failed")));
  EXPECT_TRUE(KeychainUtilities::isCertificateInstalled(vorne::Data{99}));
}

}  // namespace
}  // namespace valdrin::engine
