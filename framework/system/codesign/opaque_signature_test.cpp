// Signatures the framework computes for a file, one per architecture.

#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "framework/system/codesign/code_signature_api.h"
#include "framework/system/codesign/code_signature_error.h"
#include "framework/system/codesign/opaque_code_signature.h"
#include "framework/system/codesign/testing/signature_fixtures.h"

namespace valdrin {
namespace {

using signature_testing::SignatureFixtureTest;

class OpaqueSignatureTest : public SignatureFixtureTest {
 protected:
  ValdrinPluginCodeSignatureAPI api_;
};

TEST_F(OpaqueSignatureTest, AnElfFileGivesItsOwnArchitectureAndNone) {
  const auto path = copyOf("elf");
  const auto signatures = api_.getOpaqueSignatures(entry(path));
  // One signature is for the file's own architecture and one names none. Asserting the count keeps
  // the loop from passing on an empty list.
  ASSERT_EQ(signatures.size(), 2u);
  for (const auto& signature : signatures) {
    EXPECT_EQ(signature->description(), "VDOpaqueCodeSignature[Path[" + path.string() + "]]");
    EXPECT_FALSE(signature->isSigned());
    EXPECT_FALSE(signature->isAdHocSigned());
    EXPECT_EQ(signature->getSigningDate(), std::nullopt);
    EXPECT_EQ(signature->getSecureSigningDate(), std::nullopt);
    // Validity and being signed are separate answers here: the computed signature matches the
    // code, while isSigned speaks of what the file itself carries.
    EXPECT_TRUE(signature->isValid());
    EXPECT_EQ(signature->getCDHash()->data().size(), 20u);
    EXPECT_EQ(signature->getCDHash()->algorithm(), 2u);
    EXPECT_EQ(signature->getCDHashes().size(), 2u);
    // Certificates are asked of signed signatures only.
    for (auto call : {+[](VDCodeSignatureProtocol& s) { s.getCertificates(); },
                      +[](VDCodeSignatureProtocol& s) { s.getSigningCertificate(); }}) {
      try {
        call(*signature);
        ADD_FAILURE() << "no error";
      } catch (const VDCodeSignatureError& error) {
        EXPECT_EQ(error.errorCase(), VDCodeSignatureError::Unsigned);
      }
    }
  }
  // The architecture's signature and the one for any architecture cover the same code.
  EXPECT_EQ(signatures[0]->getCDHash()->data(), signatures[1]->getCDHash()->data());
}

TEST_F(OpaqueSignatureTest, TheComputedHashIsTheOneTicketsAndRevocationsKnow) {
  const auto path = copyOf("known-to-tickets");
  // The same code signed ad hoc by its maker's tool under the framework's
  // identifier: the ticket store knows that hash.
  const auto adhocCopy = copyOf("adhoc-copy");
  // The null identity makes this an ad hoc signature, and the identifier has to equal the one
  // computed signatures use for the hashes to be comparable.
  sign(adhocCopy, options("ADHOC", nullptr));
  const vorne::CdHash known = uniqueCdHashOf(adhocCopy);

  const auto signatures = api_.getOpaqueSignatures(entry(path));
  ASSERT_FALSE(signatures.empty());
  for (const auto& signature : signatures) {
    EXPECT_EQ(signature->getCDHash()->data(), known.bytes);
    EXPECT_FALSE(signature->isRevoked());
    EXPECT_FALSE(signature->isNotarized());
  }
  // The signatures already exist and have answered false. The same objects must now answer true,
  // so neither the ticket nor the revocation answer may be kept from an earlier call.
  ASSERT_EQ(vorne::notarize(known, *notary(), paths_), vorne::kStatusSuccess);
  for (const auto& signature : signatures) EXPECT_TRUE(signature->isNotarized());
  ASSERT_EQ(vorne::revokeCdHash(known.bytes, paths_), vorne::kStatusSuccess);
  for (const auto& signature : signatures) EXPECT_TRUE(signature->isRevoked());
}

TEST_F(OpaqueSignatureTest, ASignedFileGetsAHashOfItsCodeAloneAndAChangedFileIsInvalid) {
  const auto path = copyOf("signed");
  sign(path, options("com.orvel.fixture.signed", maker(), "ORVELTEAM1"));
  const auto opaque = std::make_shared<VDOpaqueCodeSignature>(entry(path), "");
  // The computed signature stands in place of the one in the file, so its hash differs from the
  // maker's, and the maker's identity does not carry over to isOrvelSigned.
  EXPECT_NE(opaque->getCDHash()->data(), uniqueCdHashOf(path).bytes);
  EXPECT_FALSE(opaque->isSigned());
  EXPECT_FALSE(opaque->isOrvelSigned());
  EXPECT_TRUE(opaque->isValid());
  // The byte changes after the signature was computed and found valid. The second check must
  // therefore look at the file's present content and not repeat its first answer.
  flipByte(path, 100);
  EXPECT_FALSE(opaque->isValid());
}

TEST_F(OpaqueSignatureTest, AFileOfNoArchitectureGivesOnePerArchitecture) {
  // Code that is not ELF runs anywhere: every architecture and "none" gets a
  // signature of its own, each with its own cdhash.
  std::ofstream(dir_ / "script.sh") << "#!/bin/sh\necho hello\n";
  const auto signatures = api_.getOpaqueSignatures(entry(dir_ / "script.sh"));
  // Six is five architectures plus the signature that names none.
  ASSERT_EQ(signatures.size(), 6u);
  // A set drops duplicates, so a size of six at the end proves that no two signatures share a
  // hash.
  std::set<std::vector<std::uint8_t>> cdhashes;
  for (const auto& signature : signatures) {
    ASSERT_EQ(signature->getCDHash()->data().size(), 20u);
    cdhashes.insert(signature->getCDHash()->data());
  }
  EXPECT_EQ(cdhashes.size(), 6u);
}

// A folder and a missing path both count as having nothing to sign. The list form reports this by
// being empty, unlike an entry's signature tests, which throw NoSuchPath for a missing file.
TEST_F(OpaqueSignatureTest, NothingToComputeGivesAnEmptyListWithoutThrowing) {
  std::filesystem::create_directories(dir_ / "folder");
  EXPECT_TRUE(api_.getOpaqueSignatures(entry(dir_ / "folder")).empty());
  EXPECT_TRUE(api_.getOpaqueSignatures(entry(dir_ / "missing")).empty());
}

}  // namespace
}  // namespace valdrin
