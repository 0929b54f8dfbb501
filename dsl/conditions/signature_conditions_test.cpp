// The conditions that read code signatures, against files signed here with
// the build's test PKI: maker-signed, foreign-signed, ad hoc, unsigned,
// tampered, revoked and notarised.

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "dsl/conditions/file_conditions.h"
#include "dsl/conditions/service_conditions.h"
#include "dsl/conditions/testing/fake_job.h"
#include "framework/runtime/hub/api_helpers_protocol.h"
#include "framework/system/codesign/code_signature_protocol.h"
#include "framework/system/codesign/testing/signature_fixtures.h"

namespace valdrin::dsl {
namespace {

using testing::jobRunning;

// Every test starts with its own set of files, one for each signature state, and picks them by
// name through file().
class SignatureConditionsTest : public signature_testing::SignatureFixtureTest {
 protected:
  // The base class's SetUp runs first because the copying and signing helpers and paths_ come from
  // it. Changes to a file or its status follow its signing, since they depend on the finished
  // signature. A failed assertion here keeps the test body from running.
  void SetUp() override {
    SignatureFixtureTest::SetUp();
    files_["maker"] = makerSigned("maker");
    files_["foreign"] = copyOf("foreign");
    sign(files_["foreign"], options("com.foreign.fixture", foreign(), "FOREIGN1"));
    files_["adhoc"] = copyOf("adhoc");
    // A null signer gives an ad hoc signature, one with no certificate behind it.
    sign(files_["adhoc"], options("com.adhoc.fixture", nullptr));
    files_["unsigned"] = copyOf("unsigned");
    files_["tampered"] = makerSigned("tampered");
    // The byte is flipped after signing; flipped before, it would be covered by the signature and
    // the file would still validate.
    flipByte(files_["tampered"], 200);
    files_["revoked"] = makerSigned("revoked");
    ASSERT_EQ(vorne::revokeCdHash(uniqueCdHashOf(files_["revoked"]).bytes, paths_), vorne::kStatusSuccess);
    files_["notarised"] = makerSigned("notarised");
    ASSERT_EQ(vorne::notarize(uniqueCdHashOf(files_["notarised"]), *notary(), paths_), vorne::kStatusSuccess);
  }

  // The name becomes part of the signing identifier, which the code directory hash covers.
  // Revoking or notarising one file by its hash therefore leaves the other maker-signed files as
  // they were.
  std::filesystem::path makerSigned(const std::string& name) {
    const auto path = copyOf(name);
    sign(path, options("com.orvel.fixture." + name, maker(), "ORVELTEAM1"));
    return path;
  }

  // at() throws for a name SetUp did not add, where operator[] would quietly insert an empty path.
  std::shared_ptr<VDPluginPathProtocol> file(const std::string& name) { return entry(files_.at(name)); }

  std::map<std::string, std::filesystem::path> files_;
};

TEST_F(SignatureConditionsTest, TrustRevocationAndNotarisation) {
  // The flags are the answers for a constraint of true; with false, each condition must give the
  // opposite as long as there is a file.
  struct Row {
    const char* file;
    bool untrusted;
    bool revoked;
    bool notarised;
  };
  // clang-format off
  const Row rows[] = {
    {"maker",     false, false, false},
    {"notarised", false, false, true},
    {"adhoc",     true,  false, false},
    {"unsigned",  true,  false, false},
    // A signature that fails validation is not trusted, whoever it names.
    {"tampered",  true,  false, false},
    {"revoked",   true,  true,  false},
    {"foreign",   true,  false, false},
  };
  // clang-format on
  for (const auto& row : rows) {
    SCOPED_TRACE(row.file);
    const auto job = jobRunning(file(row.file));
    EXPECT_EQ(ExecutableIsUntrusted(true).assess(job), row.untrusted);
    EXPECT_EQ(ExecutableIsUntrusted(false).assess(job), !row.untrusted);
    EXPECT_EQ(ExecutableRevoked(true).assess(job), row.revoked);
    EXPECT_EQ(ExecutableRevoked(false).assess(job), !row.revoked);
    // FileNotarised is a file condition and takes the entry itself, while the executable
    // conditions above reach the same file through the job.
    EXPECT_EQ(FileNotarised(true).assess(file(row.file)), row.notarised);
    EXPECT_EQ(FileNotarised(false).assess(file(row.file)), !row.notarised);
  }
  // Without an executable every answer is false, the negative ones too.
  const auto none = jobRunning(nullptr);
  // A constraint of false is therefore not a plain negation of true: with no executable to judge,
  // both must fail.
  for (const bool constraint : {true, false}) {
    EXPECT_FALSE(ExecutableIsUntrusted(constraint).assess(none));
    EXPECT_FALSE(ExecutableRevoked(constraint).assess(none));
  }
}

TEST_F(SignatureConditionsTest, RevokedWhenOneSliceIsRevoked) {
  // This local hides the entry() helper for the rest of the test. The same object is assessed
  // before and after the revocation, so the second answer must reflect the new status.
  const auto entry = file("unsigned");
  const auto slices = VDAPI().codeSignature()->getOpaqueSignatures(entry);
  ASSERT_FALSE(slices.empty());
  // Checked before anything is revoked, so that the final answer can be put down to the loop
  // below.
  EXPECT_TRUE(ExecutableRevoked(false).assess(jobRunning(entry)));
  // Only the first slice's hashes are revoked, under each digest type it lists; other slices, if
  // present, stay untouched.
  for (const auto& [type, hash] : slices.front()->getCDHashes()) {
    vorne::Data bytes = hash->data();
    // Code directory hashes are identified by their first 20 bytes: a 32-byte SHA-256 digest loses
    // its last 12, and a 20-byte SHA-1 digest stays whole.
    bytes.resize(20);
    ASSERT_EQ(vorne::revokeCdHash(bytes, paths_), vorne::kStatusSuccess);
  }
  EXPECT_TRUE(ExecutableRevoked(true).assess(jobRunning(entry)));
}

TEST_F(SignatureConditionsTest, CDHashOfAnyDigestAlgorithm) {
  const auto signature = VDAPI().codeSignature()->getSignature(file("maker"));
  const auto hashes = signature->getCDHashes();
  // With fewer than two hashes the loop would not show that more than one digest algorithm is
  // accepted; the assertion also makes begin() valid further down.
  ASSERT_GE(hashes.size(), 2u);
  for (const auto& [type, hash] : hashes) {
    SCOPED_TRACE(type);
    std::string upper = hash->asHexString();
    // The cast to unsigned char is needed because toupper is undefined for negative char values.
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_TRUE(FileCDHash(hash->asHexString()).assess(file("maker")));
    // The hash must match in either letter case, since rules may write the hexadecimal digits both
    // ways.
    EXPECT_TRUE(FileCDHash(upper).assess(file("maker")));
    EXPECT_FALSE(FileCDHash(hash->asHexString()).assess(file("adhoc")));
  }
  EXPECT_FALSE(FileCDHash(hashes.begin()->second->asHexString()).assess(file("unsigned")));
  EXPECT_FALSE(FileCDHash("").assess(file("unsigned")));
}

}  // namespace
}  // namespace valdrin::dsl
