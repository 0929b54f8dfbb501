// Signature summaries, signing identifiers and the maker question over
// programs signed at build time with the test PKI, and the record's reading
// of signing information it cannot fully use.

#include "engine/utilities/codesig/code_signature_info.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <openssl/pem.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/utilities/codesig/code_sig_utils.h"
#include "engine/utilities/codesig/orvel_signed.h"
#include "engine/utilities/codesig/safe_element.h"
#include "engine/utilities/codesig/signature_memory.h"
#include "engine/utilities/hashes/hashes.h"
#include "framework/files/path/testing/temporary_tree.h"
#include "framework/system/certificates/x509_service.h"
#include "platform/codesign/codesign.h"
#include "platform/log/testing.h"
#include "platform/messagetracer/testing.h"

namespace valdrin::engine {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

const std::filesystem::path kPki = VALDRIN_TEST_PKI_DIR;

vorne::FileURL urlOf(const std::filesystem::path& path) { return vorne::FileURL(path.string()); }

// A clock far enough ahead that every file counts as long unchanged, so that
// verdicts on fixtures copied just now are remembered.
timespec later() {
  timespec now = PluginSignatureVerifier::realTime();
  now.tv_sec += 60;
  return now;
}

// The DER bytes of a test certificate, to compare with a record's leafCertificate. The name is the
// file's stem in the test PKI: "orvel-leaf" reads orvel-leaf.pem.
vorne::Data leafDer(const std::string& name) {
  std::ifstream in(kPki / (name + ".pem"));
  const std::string pem{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // The BIO reads straight from pem without copying it, so pem has to outlive it; being declared
  // earlier, it is destroyed later.
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
  std::unique_ptr<X509, decltype(&X509_free)> certificate(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr),
                                                          X509_free);
  // Given a null pointer, i2d_X509 allocates the buffer itself and leaves der at its start. The
  // buffer then belongs to this function, which copies it and frees it with OPENSSL_free.
  unsigned char* der = nullptr;
  const int length = i2d_X509(certificate.get(), &der);
  vorne::Data bytes(der, der + length);
  OPENSSL_free(der);
  return bytes;
}

// Points the shared signature memory at the test PKI for the length of each test. The expected
// values and the code under test both take their paths from signatureMemory(), so they judge the
// fixtures by the same trust.
class SignatureFixtureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setSignatureMemoryForTesting(std::make_shared<PluginSignatureVerifier>(
        vorne::CodeSigningPaths{kPki / "trust", VALDRIN_CODESIG_DATABASE}, later));
  }
  // The memory is shared beyond this fixture, so the test verifier must not stay in it for later
  // tests.
  void TearDown() override { setSignatureMemoryForTesting(nullptr); }

  // Tests that change a program work on a copy, because the built fixtures are shared by all
  // tests. copy_file refuses an existing target, so a name can be used once per test.
  std::filesystem::path copy(const std::filesystem::path& from, const std::string& name) {
    const auto to = tree_.path(name);
    std::filesystem::copy_file(from, to);
    return to;
  }
  // Flips one byte of the code's second page, in place.
  static void patchPage(const std::filesystem::path& path) {
    // More than 12288 bytes guarantees that offset 4196 exists, so the get() below returns a real
    // byte and not end of file. On failure ASSERT leaves only this helper, not the calling test.
    ASSERT_GT(std::filesystem::file_size(path), 3 * 4096u);
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekg(4096 + 100);
    // XOR with a nonzero value always changes the byte: 0x00 becomes 0x5A, and 0x5A becomes 0x00.
    const char byte = static_cast<char>(file.get() ^ 0x5A);
    // Reading moved the position on to 4197, so it goes back to overwrite the same byte. A file
    // stream also needs a seek between a read and a write.
    file.seekp(4096 + 100);
    file.put(byte);
  }
  // The platform's own reading of a program, from which expected hashes and times are taken.
  // EXPECT is used since ASSERT cannot stand in a function that returns a value.
  static vorne::SigningInformation information(const std::filesystem::path& path) {
    std::shared_ptr<vorne::StaticCode> code;
    EXPECT_EQ(vorne::StaticCode::create(path, "", code, signatureMemory()->paths()), 0);
    vorne::SigningInformation info;
    EXPECT_EQ(code->copySigningInformation(info), 0);
    return info;
  }
  // Looks a cdhash up by its digest type, while the record pairs two lists by position; equal
  // results show that the pairing is right.
  static std::string cdhashHex(const vorne::SigningInformation& info, std::uint32_t type) {
    for (const auto& cdhash : info.cdhashes) {
      if (cdhash.digestType == type) return cdhash.hex();
    }
    return "";
  }

  valdrin::testing::TemporaryTree tree_;
};

// Writes down the expected record for each kind of signature, then compares it with what make()
// and the constructor give, with and without the full check.
TEST_F(SignatureFixtureTest, RecordsOfEachKindOfSignature) {
  const auto maker = information(VALDRIN_FIXTURE_MAKER);
  const auto adhoc = information(VALDRIN_FIXTURE_ADHOC);
  const auto foreign = information(VALDRIN_FIXTURE_FOREIGN);
  const auto revoked = information(VALDRIN_FIXTURE_REVOKED);
  // The expected subject and serial come from the same helpers the record uses, so the comparison
  // shows that the right certificate was picked, not that the helpers read it correctly.
  const auto makerLeaf = certificateFromDER(leafDer("orvel-leaf"));
  const auto foreignLeaf = certificateFromDER(leafDer("foreign-leaf"));

  CodeSignatureInfo makerRecord;
  makerRecord.bundleIdentifier = "com.orvel.engine.fixture.maker";
  makerRecord.codeDirectoryHashSHA1 = cdhashHex(maker, vorne::kDigestSHA1);
  makerRecord.codeDirectoryHashSHA256 = cdhashHex(maker, vorne::kDigestSHA256);
  makerRecord.teamIdentifier = "ORVELTEAM1";
  makerRecord.signedDate = maker.signingTime;
  makerRecord.isSigned = true;
  makerRecord.isOrvelSigned = true;
  makerRecord.leafCertificate = leafDer("orvel-leaf");
  makerRecord.leafCertificateSerialNumber = hexString(*copySerialNumber(makerLeaf));
  makerRecord.leafCertificateSubject = copySubjectSummary(makerLeaf);

  // An ad hoc signature has no chain: team, signing time and the three leaf fields stay absent,
  // and the maker question is answered no, yet the full check is expected to pass.
  CodeSignatureInfo adhocRecord;
  adhocRecord.bundleIdentifier = "com.orvel.engine.fixture.adhoc";
  adhocRecord.codeDirectoryHashSHA1 = cdhashHex(adhoc, vorne::kDigestSHA1);
  adhocRecord.codeDirectoryHashSHA256 = cdhashHex(adhoc, vorne::kDigestSHA256);
  adhocRecord.isSigned = true;

  // Starts as a copy to inherit isSigned; each field in which the foreign program differs has to
  // be overwritten below, or the maker's value would be expected of it.
  CodeSignatureInfo foreignRecord = makerRecord;
  foreignRecord.bundleIdentifier = "com.example.fixture.foreign";
  foreignRecord.codeDirectoryHashSHA1 = cdhashHex(foreign, vorne::kDigestSHA1);
  foreignRecord.codeDirectoryHashSHA256 = cdhashHex(foreign, vorne::kDigestSHA256);
  foreignRecord.teamIdentifier = "FOREIGN001";
  foreignRecord.signedDate = foreign.signingTime;
  foreignRecord.isOrvelSigned = false;
  foreignRecord.leafCertificate = leafDer("foreign-leaf");
  foreignRecord.leafCertificateSerialNumber = hexString(*copySerialNumber(foreignLeaf));
  foreignRecord.leafCertificateSubject = copySubjectSummary(foreignLeaf);

  // Team and leaf certificate stay the maker's. Since the maker's program passes with that same
  // leaf, the revocation expected here cannot hang on the leaf alone.
  CodeSignatureInfo revokedRecord = makerRecord;
  revokedRecord.bundleIdentifier = "com.orvel.engine.fixture.revoked";
  revokedRecord.codeDirectoryHashSHA1 = cdhashHex(revoked, vorne::kDigestSHA1);
  revokedRecord.codeDirectoryHashSHA256 = cdhashHex(revoked, vorne::kDigestSHA256);
  revokedRecord.signedDate = revoked.signingTime;
  revokedRecord.isOrvelSigned = false;

  const auto patched = copy(VALDRIN_FIXTURE_MAKER, "patched");
  patchPage(patched);
  // Identifier, hashes, time and certificate are expected unchanged, because the patch touches a
  // code page and not the signature data. Without the full check, only isOrvelSigned gives the
  // change away.
  CodeSignatureInfo patchedRecord = makerRecord;
  patchedRecord.isOrvelSigned = false;

  // Each case states the record without the full check, and the loop derives the checked one from
  // it. Unsigned code has no failure either, as its check never runs.
  struct Case {
    const char* name;
    std::filesystem::path path;
    CodeSignatureInfo unvalidated;
    std::optional<vorne::CodeSignStatus> failure;  // of the full check; none when it passes
  };
  const std::vector<Case> cases = {
      {"unsigned", VALDRIN_FIXTURE_UNSIGNED, CodeSignatureInfo(), std::nullopt},
      {"ad hoc", VALDRIN_FIXTURE_ADHOC, adhocRecord, std::nullopt},
      {"maker chain with team", VALDRIN_FIXTURE_MAKER, makerRecord, std::nullopt},
      {"foreign chain", VALDRIN_FIXTURE_FOREIGN, foreignRecord, vorne::kStatusUntrustedChain},
      {"revoked", VALDRIN_FIXTURE_REVOKED, revokedRecord, vorne::kStatusRevoked},
      {"maker chain, one page patched", patched, patchedRecord, vorne::kStatusCodeModified},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto unvalidated = CodeSignatureInfo::make(urlOf(c.path), false);
    // Unsigned code must still give a record, though an empty one. The assertion also guards the
    // dereference below and, if it fails, ends the whole test, including the cases left.
    ASSERT_TRUE(unvalidated);
    EXPECT_EQ(*unvalidated, c.unvalidated);

    CodeSignatureInfo validated = c.unvalidated;
    // Unsigned code is never checked in full.
    validated.signatureValid = c.unvalidated.isSigned && !c.failure;
    // For the foreign chain, signed with a failure, signatureValid is false and the reason is the
    // text for kStatusUntrustedChain. For ad hoc code, signed without a failure, it is true and
    // there is no reason.
    if (c.failure) validated.validationFailureReason = vorne::securityErrorMessage(*c.failure);
    EXPECT_EQ(CodeSignatureInfo::make(urlOf(c.path), true), validated);
    EXPECT_EQ(CodeSignatureInfo(urlOf(c.path)), validated);
    EXPECT_EQ(isOrvelSigned(urlOf(c.path)), c.unvalidated.isOrvelSigned);
  }
  // Both digest kinds are there, as 40 hex digits each.
  EXPECT_EQ(makerRecord.codeDirectoryHashSHA1->size(), 40u);
  // A whole SHA-256 would be 32 bytes, or 64 digits; cut to 20 bytes it has 40, the same as SHA-1,
  // so length cannot tell the two apart.
  EXPECT_EQ(makerRecord.codeDirectoryHashSHA256->size(), 40u);
  // Equal values would mean that one hash had been filed under both kinds.
  EXPECT_NE(makerRecord.codeDirectoryHashSHA1, makerRecord.codeDirectoryHashSHA256);
}

TEST_F(SignatureFixtureTest, NoRecordWithoutStaticCode) {
  // Nothing there, a FIFO and an endless device. A plain open of a FIFO for reading waits for a
  // writer, and reading /dev/zero to its end never finishes, so the test also shows that the calls
  // return.
  for (const std::string& path : {tree_.path("missing"), tree_.fifo("fifo"), std::string("/dev/zero")}) {
    EXPECT_EQ(CodeSignatureInfo::make(urlOf(path), false), std::nullopt) << path;
    // The constructor cannot answer with nothing, so its result here looks the same as for
    // unsigned code; only make() tells the two apart.
    EXPECT_EQ(CodeSignatureInfo(urlOf(path)), CodeSignatureInfo()) << path;
    EXPECT_FALSE(isOrvelSigned(urlOf(path))) << path;
    EXPECT_EQ(CodeSigUtils::signingIdentifier(path), std::nullopt) << path;
  }
}

// Unlike a missing file, a program cut short still gives static code, so make() returns a record
// and not nothing. No identifier can be read from it, which leaves every field at its default.
TEST_F(SignatureFixtureTest, ATruncatedSignatureGivesAnEmptyRecord) {
  const auto truncated = copy(VALDRIN_FIXTURE_MAKER, "truncated");
  std::filesystem::resize_file(truncated, std::filesystem::file_size(truncated) - 100);
  EXPECT_EQ(CodeSignatureInfo::make(urlOf(truncated), true), CodeSignatureInfo());
  EXPECT_FALSE(isOrvelSigned(urlOf(truncated)));
  EXPECT_EQ(CodeSigUtils::signingIdentifier(truncated.string()), std::nullopt);
}

// A remembered verdict must not outlive a change to the file. The patch overwrites one byte in
// place, so the size stays the same and cannot be what reveals it.
TEST_F(SignatureFixtureTest, MakerSignedOnlyWhileUnchanged) {
  const auto program = copy(VALDRIN_FIXTURE_MAKER, "program");
  EXPECT_TRUE(isOrvelSigned(urlOf(program)));
  EXPECT_TRUE(isOrvelSigned(urlOf(program)));  // answered from memory
  patchPage(program);
  EXPECT_FALSE(isOrvelSigned(urlOf(program)));
  // The platform's basic validation, which does not rehash pages, would pass it.
  std::shared_ptr<vorne::StaticCode> code;
  ASSERT_EQ(vorne::StaticCode::create(program, "", code, signatureMemory()->paths()), 0);
  std::shared_ptr<const vorne::Requirement> requirement;
  // The maker requirement itself still holds for the patched file, so the refusal above comes from
  // the changed page and not from the signer.
  ASSERT_EQ(vorne::Requirement::compile("anchor orvel", requirement), 0);
  EXPECT_EQ(code->checkValidity(vorne::kCheckBasicValidation, requirement.get()), 0);
}

// Covers both overloads. Unsigned code and a missing file give the same answer, so a caller cannot
// tell them apart by it.
TEST_F(SignatureFixtureTest, SigningIdentifiers) {
  EXPECT_EQ(CodeSigUtils::signingIdentifier(std::string(VALDRIN_FIXTURE_MAKER)), "com.orvel.engine.fixture.maker");
  EXPECT_EQ(CodeSigUtils::signingIdentifier(urlOf(VALDRIN_FIXTURE_ADHOC)), "com.orvel.engine.fixture.adhoc");
  EXPECT_EQ(CodeSigUtils::signingIdentifier(std::string(VALDRIN_FIXTURE_UNSIGNED)), std::nullopt);
  EXPECT_EQ(CodeSigUtils::signingIdentifier("~/valdrin-no-such-program"), std::nullopt);
}

// Signing information in its dictionary form, as the record reads it.
vorne::Value signingInformation(vorne::Dictionary entries) { return vorne::Value(std::move(entries)); }

// Feeds hand-made dictionaries to a fresh record, with no file or platform check involved, and
// compares the fields as well as each logged line.
TEST(ReadSigningInformation, WhatItTakesAndWhatItLogs) {
  // a and b have the 20 bytes a cdhash must have, and 20 bytes of 0xAA print as 40 times 'a'.
  // long32 has the length of an uncut SHA-256 and must be refused.
  const vorne::Data a(20, 0xAA), b(20, 0xBB), long32(32, 0xCC);
  const std::string aHex(40, 'a'), bHex(40, 'b');
  const vorne::Date when{std::chrono::seconds(1700000000)};
  struct Case {
    const char* name;
    vorne::Dictionary information;
    CodeSignatureInfo expected;
    std::vector<std::string> errors;
    std::vector<std::string> generalLines;  // besides the "err" lines
  };
  // The record most cases expect: signed as "id", with just the two hashes varying. nullopt means
  // that the hash must be absent.
  auto signedWith = [](std::optional<std::string> sha1, std::optional<std::string> sha256) {
    CodeSignatureInfo info;
    info.bundleIdentifier = "id";
    info.isSigned = true;
    info.codeDirectoryHashSHA1 = std::move(sha1);
    info.codeDirectoryHashSHA256 = std::move(sha256);
    return info;
  };
  // isSigned stays false here, so the team and the well-formed cdhash pair of that case must be
  // ignored.
  CodeSignatureInfo timeOnly;
  timeOnly.signedDate = when;
  // The three bytes are no DER certificate: they are kept as they came, while subject and serial
  // stay absent.
  CodeSignatureInfo garbageLeaf = signedWith(std::nullopt, std::nullopt);
  garbageLeaf.leafCertificate = vorne::Data{1, 2, 3};
  // Pairs are read in order. With {a, b} and {2, 3}, a is stored first and b then replaces it;
  // with {a} and {1, 2}, reading stops after the first pair. When "text" stands in place of a
  // cdhash, b at the next position is still paired with 2. The -1 has no unsigned form, so it is
  // reported like "x", each written as it stands in the list.
  const std::vector<Case> cases = {
      {"no identifier: only the time is read",
       {{"signing-time", when}, {"teamid", "T"}, {"cdhashes", vorne::Array{a}}, {"digest-algorithms", vorne::Array{1}}},
       timeOnly, {}, {}},
      {"identifier alone", {{"identifier", "id"}}, signedWith(std::nullopt, std::nullopt), {}, {}},
      {"both kinds", {{"identifier", "id"}, {"cdhashes", vorne::Array{a, b}}, {"digest-algorithms", vorne::Array{1, 2}}},
       signedWith(aHex, bHex), {}, {}},
      {"256 and truncated 256: the later wins",
       {{"identifier", "id"}, {"cdhashes", vorne::Array{a, b}}, {"digest-algorithms", vorne::Array{2, 3}}},
       signedWith(std::nullopt, bHex), {}, {}},
      {"SHA-1 of the wrong length",
       {{"identifier", "id"}, {"cdhashes", vorne::Array{long32}}, {"digest-algorithms", vorne::Array{1}}},
       signedWith(std::nullopt, std::nullopt), {"CDHash should be SHA1 but length is not kCdHashLength"}, {}},
      {"SHA-256 of the wrong lengths",
       {{"identifier", "id"}, {"cdhashes", vorne::Array{long32, long32}}, {"digest-algorithms", vorne::Array{2, 3}}},
       signedWith(std::nullopt, std::nullopt),
       {"CDHash should be SHA256 trucated to SHA1 but length is not kCdHashLength - Count 32",
        "CDHash should be SHA256 truncated to SHA1 but length is not kCdHashLength - Count 32"},
       {}},
      {"no hash", {{"identifier", "id"}, {"cdhashes", vorne::Array{a}}, {"digest-algorithms", vorne::Array{0}}},
       signedWith(std::nullopt, std::nullopt), {}, {"Signature had no CDHash"}},
      {"unknown and non-numeric algorithms",
       {{"identifier", "id"}, {"cdhashes", vorne::Array{a, a, a}}, {"digest-algorithms", vorne::Array{7, "x", -1}}},
       signedWith(std::nullopt, std::nullopt),
       {"Unrecognized digestType: 7", "Unrecognized digestType: x", "Unrecognized digestType: -1"},
       {}},
      {"a cdhash that is no byte string",
       {{"identifier", "id"}, {"cdhashes", vorne::Array{"text", b}}, {"digest-algorithms", vorne::Array{1, 2}}},
       signedWith(std::nullopt, bHex), {"Unable to get CDHash as Data from cdhashes"}, {}},
      {"more algorithms than cdhashes",
       {{"identifier", "id"}, {"cdhashes", vorne::Array{a}}, {"digest-algorithms", vorne::Array{1, 2}}},
       signedWith(aHex, std::nullopt), {}, {}},
      {"more cdhashes than algorithms",
       {{"identifier", "id"}, {"cdhashes", vorne::Array{a, b}}, {"digest-algorithms", vorne::Array{2}}},
       signedWith(std::nullopt, aHex), {}, {}},
      {"empty lists",
       {{"identifier", "id"}, {"cdhashes", vorne::Array{}}, {"digest-algorithms", vorne::Array{}},
        {"certificates", vorne::Array{}}},
       signedWith(std::nullopt, std::nullopt), {}, {}},
      {"a leaf that is no certificate", {{"identifier", "id"}, {"certificates", vorne::Array{vorne::Data{1, 2, 3}}}},
       garbageLeaf, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both captures are made anew for each case and before the reading, so that lines of one case
    // cannot count for the next.
    vorne::log::testing::CapturedLog log;
    vorne::messagetracer::testing::CapturedRecords tracer;
    CodeSignatureInfo info;
    info.readSigningInformation(signingInformation(c.information));
    EXPECT_EQ(info, c.expected);
    // Compared as whole lists: a missing message, an extra one or a different order fails the
    // case.
    EXPECT_EQ(tracer.values("com.orvel.znkv3.error", "com.orvel.message.error"), c.errors);
    std::vector<std::string> general;
    for (const auto& line : log.messages()) {
      // rfind with position 0 matches only at the start of the line. Error lines are left out
      // because the tracer comparison has already covered them.
      if (line.rfind("err ", 0) != 0) general.push_back(line);
    }
    EXPECT_EQ(general, c.generalLines);
  }
}

TEST(SafeElement, InsideAndOutside) {
  const std::vector<std::string> list = {"a", "b", "c"};
  // A negative index must count as outside; converted to an unsigned size, -1 would become a huge
  // number.
  EXPECT_EQ(safeElement(list, -1), std::nullopt);
  // With three elements the last index is 2, so 3 is the first one past the end.
  EXPECT_EQ(safeElement(list, 3), std::nullopt);
  EXPECT_EQ(safeElement(list, 2), "c");
  EXPECT_EQ(safeElement(list, 0), "a");
  // In an empty list even index 0 is outside.
  EXPECT_EQ(safeElement(std::vector<int>{}, 0), std::nullopt);
}

}  // namespace
}  // namespace valdrin::engine
