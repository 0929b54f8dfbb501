// The keychain API over private keychains: searches, deletions that spare
// other issuers' certificates, and the errors with their log lines.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "framework/system/certificates/keychain_error.h"
#include "framework/system/keychain/keychain_api.h"
#include "platform/keychain/keychain_service.h"
#include "platform/keychain/testing/keychain_fixture.h"
#include "platform/keychain/testing/test_certificates.h"
#include "platform/log/testing.h"

namespace valdrin {
namespace {

using vorne::keychain::testing::KeychainFixture;
using vorne::keychain::testing::makeCertificateDER;

// Runs the action and gives back the case of the VDKeychainError it throws. When nothing is thrown
// the test is marked failed but goes on, and Success is returned so that a comparison with any
// other case fails too. Exceptions of other types pass through to the test framework.
VDKeychainError::Case caseThrownBy(const std::function<void()>& action) {
  try {
    action();
  } catch (const VDKeychainError& error) {
    return error.errorCase();
  }
  ADD_FAILURE() << "no VDKeychainError";
  return VDKeychainError::Success;
}

// Sorting lets the tests compare against a fixed list whatever order the search returns.
// Duplicates are kept, so the comparison also checks how many certificates were found.
std::vector<std::string> commonNames(const ValdrinPluginKeychainAPIProtocol::Certificates& certificates) {
  std::vector<std::string> names;
  for (const auto& certificate : certificates) names.push_back(certificate->getCommonName());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(ValdrinPluginKeychainAPI, DeletingACertificateSparesAnotherIssuersCertificateWithTheSameSerial) {
  KeychainFixture fixture;
  // All three certificates have serial 1 and differ in issuer, with two in one keychain and the
  // third in another. A deletion that went by serial alone would therefore remove more than the
  // test allows.
  fixture.add("first", makeCertificateDER("Rogue CA", "Rogue", 1), "rogue");
  fixture.add("first", makeCertificateDER("Honest CA", "Honest", 1), "honest");
  fixture.add("second", makeCertificateDER("Other CA", "Other", 1), "other");
  ValdrinPluginKeychainAPI api;

  // Reporting by serial number still finds every holder of serial 01.
  const auto bySerial = api.getCertificates(vorne::Data{0x01});
  EXPECT_EQ(commonNames(bySerial), (std::vector<std::string>{"Honest", "Other", "Rogue"}));
  auto rogue = api.getCertificates(std::string("rogue"));
  // Stops the test here on any other count, because the next line indexes the first element.
  ASSERT_EQ(rogue.size(), 1u);
  rogue[0]->deleteFromKeychain();
  EXPECT_EQ(commonNames(api.getCertificates()), (std::vector<std::string>{"Honest", "Other"}));

  // The same through the API itself, in the other keychain.
  auto other = std::dynamic_pointer_cast<VDCertificate>(api.getCertificates(std::string("other")).at(0));
  // The issuer and serial both come from the certificate itself, so the pair names this one and
  // leaves "Honest", which has the same serial, in place.
  api.deleteCertificate(other->getIssuerName(), other->getSerialNumber());
  EXPECT_EQ(commonNames(api.getCertificates()), (std::vector<std::string>{"Honest"}));
  // The object still answers from its own copy.
  EXPECT_EQ(other->getCommonName(), "Other");
}

TEST(ValdrinPluginKeychainAPI, LabelsAreMatchedExactly) {
  KeychainFixture fixture;
  // These labels contain characters that pattern languages treat as wildcards. Read as a pattern,
  // "a_c" would also match "abc" and the search would return Plain next to Underscore.
  fixture.add("first", makeCertificateDER("CA", "Percent", 2), "50%");
  fixture.add("first", makeCertificateDER("CA", "Underscore", 3), "a_c");
  fixture.add("first", makeCertificateDER("CA", "Plain", 4), "abc");
  ValdrinPluginKeychainAPI api;
  EXPECT_EQ(commonNames(api.getCertificates(std::string("a_c"))), (std::vector<std::string>{"Underscore"}));
  EXPECT_EQ(commonNames(api.getCertificates(std::string("50%"))), (std::vector<std::string>{"Percent"}));
  // None of these texts equals a stored label, so each search has to end in NotFound. As patterns,
  // "a%" and "a?c" would have matched "abc".
  for (const char* pattern : {"%", "_", "a%", "*", "a?c"})
    EXPECT_EQ(caseThrownBy([&] { api.getCertificates(std::string(pattern)); }), VDKeychainError::NotFound) << pattern;
}

TEST(ValdrinPluginKeychainAPI, NothingFoundThrowsNotFoundAndOnlyAFailedDeleteLogs) {
  KeychainFixture fixture;
  fixture.add("first", makeCertificateDER("CA", "Present", 5), "present");
  vorne::log::testing::CapturedLog capture;
  ValdrinPluginKeychainAPI api;
  EXPECT_EQ(caseThrownBy([&] { api.getCertificates(vorne::Data{0x01, 0xAB}); }), VDKeychainError::NotFound);
  // Checked before the deletion, so the single line expected further down can only come from the
  // failed delete.
  EXPECT_TRUE(capture.messages({.includePrivate = true}).empty());
  EXPECT_EQ(caseThrownBy([&] { api.deleteCertificate(vorne::Data{0x30, 0x00}, vorne::Data{0x01, 0xAB}); }),
            VDKeychainError::NotFound);
  // The serial bytes 01 AB are logged as two lowercase hex digits each, with the leading zero
  // kept. Comparing the whole list also proves that the failure writes exactly one line.
  EXPECT_EQ(capture.messages({.includePrivate = true}), (std::vector<std::string>{"Failed to delete certificate 01ab"}));
}

TEST(ValdrinPluginKeychainAPI, ADamagedKeychainIsAnUnknownErrorAfterBothLines) {
  KeychainFixture fixture;
  fixture.add("first", makeCertificateDER("CA", "Present", 5), "present");
  // The temporary stream is closed at the end of this statement, so the text is on disk before the
  // search starts. The keychain "first" stays intact, yet its certificate does not save the search
  // from failing.
  std::ofstream(fixture.path("second")) << "not a keychain, not a database, just some text of some length.";
  vorne::log::testing::CapturedLog capture;
  EXPECT_EQ(caseThrownBy([] { ValdrinPluginKeychainAPI().getCertificates(); }), VDKeychainError::Unknown);
  const auto messages = capture.messages({.includePrivate = true});
  // An assertion, since both entries are indexed below.
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0], "Unhandled keychain status code: -25295 - "
                         "The keychain file is not a valid keychain, or cannot be trusted.");
  // The logged query is the base query alone, as getCertificates() without arguments adds no
  // entries, and its keys appear in alphabetical order.
  EXPECT_EQ(messages[1], "Error while searching keychain with query: "
                         "{class: \"certificate\", match-limit: \"all\", return-reference: true}");
}

TEST(ValdrinPluginKeychainAPI, ExtraQueryEntriesWinOverTheBaseQuery) {
  KeychainFixture fixture;
  fixture.add("first", makeCertificateDER("CA", "One", 6), "one");
  fixture.add("first", makeCertificateDER("CA", "Two", 7), "two");
  vorne::log::testing::CapturedLog capture;
  // Asking for no reference leaves the service's answer without a result.
  EXPECT_EQ(caseThrownBy([] { ValdrinPluginKeychainAPI::findCertificates({{"return-reference", false}}); }),
            VDKeychainError::InternalError);
  EXPECT_EQ(capture.messages({.includePrivate = true}),
            (std::vector<std::string>{
                "Incompatible result type from keychain query: nil - Requested type: \"certificate\""}));
  // A key that the base query lacks is added to it and narrows the search, here from two
  // certificates to one.
  EXPECT_EQ(ValdrinPluginKeychainAPI::findCertificates({{"label", "two"}}).size(), 1u);
}

}  // namespace
}  // namespace valdrin
