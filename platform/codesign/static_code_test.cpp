/*
 * Signs copies of real programs, scripts and a bundle, then checks what the verifier answers once
 * the bytes, the signer, the trust store, the revocation list or the architecture asked for are
 * varied. The fixture's validity and information helpers load the code afresh from its path at
 * each call, so a change on disk or in the store counts from the next call on. Tests of opaque
 * signatures hold on to a StaticCode object instead, since that signature is attached to the
 * object and not written to the file. Order matters within a test: tickets, revocations and added
 * anchors stay in its private folder and affect the later steps.
 */
#include <fcntl.h>
#include <sys/stat.h>

#include <map>
#include <set>

#include "platform/codesign/test_support.h"
#include "platform/codesign/trust_store.h"

namespace vorne::codesign_test {
namespace {

// The XOR mask is not zero, so the byte is certain to differ afterwards (0x00 becomes 0x5a) while
// the file keeps its length. The offset must lie inside the file: past the end the read fails, and
// the failed stream then writes nothing.
void flipByte(const std::filesystem::path& path, std::uint64_t offset) {
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  file.seekg(static_cast<std::streamoff>(offset));
  char c = 0;
  file.get(c);
  // Reading moved the shared file position on by one, so it has to be set back; the seek is also
  // what a file stream requires between a read and a write.
  file.seekp(static_cast<std::streamoff>(offset));
  file.put(static_cast<char>(c ^ 0x5a));
}

// Which of the three statuses comes back depends on the part of the file that was damaged, so a
// test that damages several parts accepts any of them.
bool isBadSignature(CodeSignStatus status) {
  return status == kStatusCodeModified || status == kStatusSignatureInvalid || status == kStatusSignatureMalformed;
}

// The text starts right after the opening parenthesis because an XML declaration must be the very
// first thing in a document; a line break before it would make the list ill-formed.
const char* const kManifest = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>Valdrin</key><dict>
<key>Identifier</key><string>com.orvel.ValdrinFramework.plugins.Test</string>
<key>Priority</key><string>High</string></dict></dict></plist>
)";

const char* const kEntitlements = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>com.orvel.private.valdrin.pluginservice</key><true/></dict></plist>
)";

// Copies up to but not including the terminating NUL, so the embedded blob holds the XML text and
// nothing more.
std::vector<std::uint8_t> bytesOf(const char* text) { return {text, text + std::strlen(text)}; }

using StaticCodeTest = CodeSigningTest;

TEST_F(StaticCodeTest, MakerSignedProgramSatisfiesAnchorOrvelAndDescribesItself) {
  const auto path = program("plugin");
  SigningOptions options;
  options.identifier = "com.orvel.ValdrinFramework.plugins.Test";
  options.teamIdentifier = "ORVELTEAM1";
  options.infoPlist = bytesOf(kManifest);
  options.entitlements = bytesOf(kEntitlements);
  options.platformIdentifier = 7;
  options.identity = maker();
  ASSERT_EQ(signCode(path, options), kStatusSuccess);

  EXPECT_EQ(validity(path, kCheckEnforceRevocation | kCheckAllArchitectures, "anchor orvel"), kStatusSuccess);
  EXPECT_EQ(validity(path, kCheckBasicValidation, "anchor orvel and identifier \"com.orvel.ValdrinFramework.plugins.Test\""),
            kStatusSuccess);
  // The signature itself is good here, so the answer is about the requirement alone and differs
  // from the statuses for damaged code.
  EXPECT_EQ(validity(path, 0, "identifier \"com.other\""), kStatusRequirementUnsatisfied);
  EXPECT_EQ(::system(path.c_str()), 0) << "the signed program must still run";

  const SigningInformation info = information(path);
  EXPECT_EQ(info.identifier, "com.orvel.ValdrinFramework.plugins.Test");
  EXPECT_EQ(info.teamIdentifier, "ORVELTEAM1");
  EXPECT_EQ(info.platformIdentifier, 7u);
  EXPECT_EQ(info.architecture, "x86_64");
  // The signature carries one code directory per digest type, SHA-1 first and SHA-256 second; the
  // index-based checks below rely on that order.
  ASSERT_EQ(info.cdhashes.size(), 2u);
  EXPECT_EQ(info.cdhashes[0].digestType, kDigestSHA1);
  EXPECT_EQ(info.cdhashes[1].digestType, kDigestSHA256);
  // A cdhash is cut to 20 bytes, which gives 40 hex digits; a full SHA-256 digest of 32 bytes
  // would give 64.
  EXPECT_EQ(info.cdhashes[1].hex().size(), 40u);
  // The SHA-256 entry is the one that identifies the code, and the other tests use it as the key
  // for tickets and revocations.
  EXPECT_EQ(info.uniqueCdHash, info.cdhashes[1]);
  ASSERT_TRUE(info.certificates);
  EXPECT_EQ(info.certificates->size(), 3u) << "leaf, intermediate, root";
  EXPECT_TRUE(info.signingTime);
  const auto plist = info.infoPlist();
  ASSERT_TRUE(plist);
  ASSERT_TRUE(plist->find("Valdrin"));
  EXPECT_EQ(*plist->find("Valdrin")->find("Priority")->asString(), "High");
  const auto entitlements = info.entitlements();
  ASSERT_TRUE(entitlements);
  EXPECT_EQ(*entitlements->find("com.orvel.private.valdrin.pluginservice"), Value(true));

  const Value dictionary = info.toDictionary();
  EXPECT_EQ(dictionary.find("cdhashes")->asArray()->size(), 2u);
  // The dictionary lists run in parallel: entry 1 of the algorithms belongs to entry 1 of the
  // cdhashes, the SHA-256 one.
  EXPECT_EQ(*dictionary.find("digest-algorithms")->asArray()->at(1).asUInt64(), 2u);
}

TEST_F(StaticCodeTest, OneChangedByteGivesABadSignatureStatus) {
  const auto path = program("plugin");
  ASSERT_EQ(sign(path, maker()), kStatusSuccess);
  const auto size = std::filesystem::file_size(path);
  // In the code, in the signature blob (its CMS near the end), in the trailer length.
  for (std::uint64_t offset : {std::uint64_t{200}, size - 100, size - 3}) {
    // Each offset gets a fresh copy, so exactly one byte is wrong at a time and a failure can be
    // traced to that byte.
    const auto copy = dir_ / ("copy-" + std::to_string(offset));
    std::filesystem::copy_file(path, copy);
    flipByte(copy, offset);
    const CodeSignStatus status = validity(copy);
    EXPECT_TRUE(isBadSignature(status)) << "offset " << offset << " gave " << status;
  }
  // Pins down the exact status for a changed code page, which the loop above leaves open.
  const auto code = dir_ / "code-change";
  std::filesystem::copy_file(path, code);
  flipByte(code, 200);
  EXPECT_EQ(validity(code), kStatusCodeModified);
  EXPECT_EQ(validity(code, kCheckBasicValidation), kStatusSuccess) << "basic validation does not rehash pages";
}

TEST_F(StaticCodeTest, ForeignSignerFailsAnchorOrvel) {
  const auto path = program("foreign");
  ASSERT_EQ(sign(path, foreign()), kStatusSuccess);
  // The chain is judged before the requirement: this signer fails both, and the status names the
  // chain.
  EXPECT_EQ(validity(path, 0, "anchor orvel"), kStatusUntrustedChain);
  // Trusting the foreign root makes the signature valid, but still not the maker's.
  std::filesystem::copy_file(kPki / "foreign-root.pem", dir_ / "trust" / "anchors" / "foreign-root.pem");
  EXPECT_EQ(validity(path), kStatusSuccess);
  EXPECT_EQ(validity(path, 0, "anchor orvel"), kStatusRequirementUnsatisfied);
  // The negated form succeeds on the same file, which shows that the refusal just above came from
  // evaluating the requirement and not from some other check.
  EXPECT_EQ(validity(path, 0, "!anchor orvel"), kStatusSuccess);
}

TEST_F(StaticCodeTest, AdHocSignatureHasCdHashesAndNoCertificates) {
  const auto path = program("adhoc");
  // A null identity asks for an ad hoc signature: hashes of the code without any signer.
  ASSERT_EQ(sign(path, nullptr), kStatusSuccess);
  EXPECT_EQ(validity(path), kStatusSuccess);
  // With no certificates there is no chain to distrust, so the answer is an unsatisfied
  // requirement and not kStatusUntrustedChain as for the foreign signer.
  EXPECT_EQ(validity(path, 0, "anchor orvel"), kStatusRequirementUnsatisfied);
  const SigningInformation info = information(path);
  EXPECT_EQ(info.cdhashes.size(), 2u);
  EXPECT_FALSE(info.certificates);
  EXPECT_EQ(info.codeDirectoryFlags & kCodeDirectoryAdhoc, kCodeDirectoryAdhoc);
}

TEST_F(StaticCodeTest, UnsignedMissingAndMismatchedCode) {
  const auto path = program("plain");
  EXPECT_EQ(validity(path), kStatusUnsigned);
  // Asking for information on unsigned code succeeds; the lack of a signature shows in the result
  // and not in the status.
  const SigningInformation info = information(path);
  EXPECT_FALSE(info.isSigned());
  EXPECT_EQ(info.mainExecutable, path);
  EXPECT_TRUE(info.cdhashes.empty());

  std::shared_ptr<StaticCode> code;
  EXPECT_EQ(StaticCode::create(dir_ / "missing", "", code, paths_), kStatusNoSuchPath);
  // The program is an x86_64 ELF file, so the mismatch is found when the object is created, before
  // any signature is looked at.
  EXPECT_EQ(StaticCode::create(path, "arm64", code, paths_), kStatusArchitectureMismatch);
  EXPECT_EQ(StaticCode::create(path, "x86_64", code, paths_), kStatusSuccess);
  // The path exists but is neither a regular file nor a folder, hence a different status from the
  // missing path above.
  EXPECT_EQ(StaticCode::create("/dev/null", "", code, paths_), kStatusBadBundle);
  // Signing first rules out kStatusUnsigned as the answer to the next check, leaving the flags as
  // the only thing wrong.
  ASSERT_EQ(sign(path, nullptr), kStatusSuccess);
  EXPECT_EQ(validity(path, 0x80u), kStatusInvalidFlags);
}

TEST_F(StaticCodeTest, SymlinkIsVerifiedAsItsTarget) {
  const auto path = program("target");
  ASSERT_EQ(sign(path, maker()), kStatusSuccess);
  std::filesystem::create_symlink(path, dir_ / "link");
  EXPECT_EQ(validity(dir_ / "link", 0, "anchor orvel"), kStatusSuccess);
  // Signing through the link signs the target and leaves the link in place.
  ASSERT_EQ(sign(dir_ / "link", nullptr), kStatusSuccess);
  EXPECT_TRUE(std::filesystem::is_symlink(dir_ / "link"));
  // The maker's certificates are gone from the target, which proves that the ad hoc signature made
  // through the link replaced the one in the real file.
  EXPECT_FALSE(information(path).certificates);
}

TEST_F(StaticCodeTest, ResigningReplacesTheEarlierSignature) {
  const auto path = program("twice");
  ASSERT_EQ(sign(path, nullptr), kStatusSuccess);
  const auto size = std::filesystem::file_size(path);
  ASSERT_EQ(sign(path, nullptr), kStatusSuccess);
  // Equal size shows that the old signature is taken out before the new one goes in; appending
  // would make the file grow with every signing.
  EXPECT_EQ(std::filesystem::file_size(path), size);
  ASSERT_EQ(sign(path, maker()), kStatusSuccess);
  EXPECT_EQ(validity(path, 0, "anchor orvel"), kStatusSuccess);
  // The copy took over the mode of its source, and signing must keep it, or the program would lose
  // its execute bits.
  EXPECT_EQ(std::filesystem::status(path).permissions(), std::filesystem::status("/bin/true").permissions());
}

TEST_F(StaticCodeTest, RevokedCdHashAndCertificate) {
  const auto path = program("revoked");
  ASSERT_EQ(sign(path, maker()), kStatusSuccess);
  const SigningInformation info = information(path);
  ASSERT_EQ(revokeCdHash(info.uniqueCdHash->bytes, paths_), kStatusSuccess);
  EXPECT_EQ(validity(path, kCheckEnforceRevocation), kStatusRevoked);
  // The ticket lookup consults the revocation list too: no ticket was ever filed for this cdhash,
  // yet the answer is revoked and not absent.
  EXPECT_EQ(lookupNotarizationTicket(info.uniqueCdHash->bytes, kDigestSHA256, paths_), kTicketRevoked);

  // A different source program gives different code, so the cdhash revoked above plays no part in
  // what follows.
  const auto other = program("other", "/bin/false");
  ASSERT_EQ(sign(other, maker()), kStatusSuccess);
  EXPECT_EQ(validity(other), kStatusSuccess);
  // Index 1 is the intermediate, as the chain is reported leaf first. Revoking it must bring down
  // code signed by a leaf that is not itself on the list.
  const auto intermediate = information(other).certificates->at(1);
  ASSERT_EQ(revokeCertificate(intermediate, paths_), kStatusSuccess);
  EXPECT_EQ(validity(other, kCheckEnforceRevocation), kStatusCertificateRevoked);
}

TEST_F(StaticCodeTest, NotarisationTickets) {
  const auto path = program("notarised");
  ASSERT_EQ(sign(path, maker()), kStatusSuccess);
  const CdHash cdhash = *information(path).uniqueCdHash;
  EXPECT_EQ(lookupNotarizationTicket(cdhash.bytes, kDigestSHA256, paths_), kTicketAbsent);
  EXPECT_EQ(validity(path, kCheckAllArchitectures, "notarized"), kStatusRequirementUnsatisfied);

  // A ticket made with a key other than the notary's does not count.
  ASSERT_EQ(notarize(cdhash, *identity("foreign-leaf"), paths_), kStatusSuccess);
  EXPECT_EQ(lookupNotarizationTicket(cdhash.bytes, kDigestSHA256, paths_), kTicketAbsent);

  ASSERT_EQ(notarize(cdhash, *identity("notary"), paths_), kStatusSuccess);
  // Zero means that a ticket was found.
  EXPECT_EQ(lookupNotarizationTicket(cdhash.bytes, kDigestSHA256, paths_), 0);
  EXPECT_EQ(lookupNotarizationTicket(cdhash.bytes, kDigestSHA1, paths_), kTicketAbsent) << "filed per digest type";
  EXPECT_EQ(validity(path, kCheckAllArchitectures, "notarized and anchor orvel"), kStatusSuccess);

  // A cdhash has 20 bytes, so 19 is a caller's error and is reported as EINVAL, distinct from a
  // ticket that is absent.
  EXPECT_EQ(lookupNotarizationTicket(std::vector<std::uint8_t>(19), kDigestSHA256, paths_), EINVAL);
  EXPECT_EQ(lookupNotarizationTicket(cdhash.bytes, 7, paths_), EINVAL);

  // The valid ticket is still on file at this point, so the next line shows that a revocation
  // outranks it.
  ASSERT_EQ(revokeCdHash(cdhash.bytes, paths_), kStatusSuccess);
  EXPECT_EQ(lookupNotarizationTicket(cdhash.bytes, kDigestSHA256, paths_), kTicketRevoked);
}

TEST_F(StaticCodeTest, BundleSealsItsInformationList) {
  const auto bundle = dir_ / "Test.app";
  std::filesystem::create_directories(bundle / "Contents" / "Vorne");
  std::filesystem::copy_file("/bin/true", bundle / "Contents" / "Vorne" / "Test");
  // Replaces the whole list each time, so only the executable's name differs between versions and
  // writing "Test" again restores the sealed bytes exactly.
  auto writePlist = [&](const std::string& executable) {
    writeFile("Test.app/Contents/Info.plist",
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict><key>CFBundleExecutable</key>"
              "<string>" + executable + "</string></dict></plist>");
  };
  writePlist("Test");
  ASSERT_EQ(sign(bundle, maker(), "com.orvel.Test"), kStatusSuccess);
  EXPECT_EQ(validity(bundle, 0, "anchor orvel"), kStatusSuccess);
  EXPECT_EQ(information(bundle).mainExecutable, bundle / "Contents" / "Vorne" / "Test");

  writePlist("Tesu");  // same length, other content
  // No file has that name in the bundle, so there is no main executable to check, and the bundle
  // is refused as such instead of being reported as modified.
  EXPECT_EQ(validity(bundle), kStatusBadBundle);
  writePlist("Test ");
  EXPECT_EQ(validity(bundle), kStatusBadBundle);
  writePlist("Test");
  // The seal goes by content and not by modification time: the same bytes written back are valid
  // again.
  EXPECT_EQ(validity(bundle), kStatusSuccess);
  // A trailing line break leaves the list readable and the executable found, so this change can be
  // noticed only by comparing the sealed hash.
  std::ofstream(bundle / "Contents" / "Info.plist", std::ios::app) << "\n";
  EXPECT_EQ(validity(bundle), kStatusCodeModified);

  writePlist("../../plain");
  std::shared_ptr<StaticCode> code;
  EXPECT_EQ(StaticCode::create(bundle, "", code, paths_), kStatusBadBundle);
}

TEST_F(StaticCodeTest, OpaqueSignatureIsComputedWithoutChangingTheFile) {
  const auto path = program("opaque");
  const auto before = std::filesystem::file_size(path);
  std::shared_ptr<StaticCode> code;
  ASSERT_EQ(StaticCode::create(path, "x86_64", code, paths_), kStatusSuccess);
  ASSERT_EQ(code->attachOpaqueSignature("ADHOC"), kStatusSuccess);
  EXPECT_EQ(std::filesystem::file_size(path), before);
  SigningInformation info;
  ASSERT_EQ(code->copySigningInformation(info), kStatusSuccess);
  ASSERT_TRUE(info.uniqueCdHash);
  EXPECT_FALSE(info.certificates);
  EXPECT_EQ(code->checkValidity(kCheckEnforceRevocation), kStatusSuccess);

  // The computed cdhash is that of an embedded ad hoc signature of the same code.
  const auto copy = program("opaque-copy");
  SigningOptions options;
  options.identifier = "ADHOC";
  ASSERT_EQ(signCode(copy, options), kStatusSuccess);
  EXPECT_EQ(information(copy).uniqueCdHash, info.uniqueCdHash);

  // An embedded signature is left out of the code an opaque signature covers.
  std::shared_ptr<StaticCode> signedCode;
  ASSERT_EQ(StaticCode::create(copy, "", signedCode, paths_), kStatusSuccess);
  ASSERT_EQ(signedCode->attachOpaqueSignature("ADHOC"), kStatusSuccess);
  SigningInformation signedInfo;
  ASSERT_EQ(signedCode->copySigningInformation(signedInfo), kStatusSuccess);
  // Had the embedded signature been hashed along with the code, this cdhash would differ from that
  // of the unsigned file.
  EXPECT_EQ(signedInfo.uniqueCdHash, info.uniqueCdHash);

  // The object was created and given its signature before the file grew, so checking it again must
  // look at the file as it is now.
  std::ofstream(path, std::ios::app) << "grown";
  EXPECT_EQ(code->checkValidity(0), kStatusCodeModified);
}

// Takes only the first certificate of the file. An unreadable or empty file gives an empty vector,
// which then fails the comparison in the test instead of dereferencing nothing.
std::vector<std::uint8_t> derOfPem(const std::filesystem::path& pem) {
  const auto certificates = codesign_detail::readCertificates(pem);
  return certificates.empty() ? std::vector<std::uint8_t>() : codesign_detail::derOf(certificates.front().get());
}

// A signature with a CMS is never ad hoc: the chain it carries is reported
// even when it does not end in a trusted anchor, but it earns no trust.
TEST_F(StaticCodeTest, TheCarriedChainIsReportedLeafFirstWhenItIsNotTrusted) {
  // The streams are temporaries that are closed at the end of this statement, so the joined file
  // is complete before a case below reads it.
  std::ofstream(dir_ / "orvel-full-chain.pem")
      << std::ifstream(kPki / "orvel-intermediate.pem").rdbuf() << std::ifstream(kPki / "orvel-root.pem").rdbuf();
  std::filesystem::create_directories(dir_ / "empty-trust");
  // The database is shared with paths_ and only the trust folder differs, so a maker-signed file
  // fails here for want of an anchor and nothing else.
  const CodeSigningPaths untrusted = {dir_ / "empty-trust", dir_ / "db"};
  struct Case {
    const char* name;
    std::string leaf;
    std::string carried;  // the chain file signed with, beside the leaf
    CodeSigningPaths trust;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"foreign leaf alone", "foreign-leaf", "", paths_, {"foreign-leaf.pem"}},
      {"foreign leaf with its root", "foreign-leaf", (kPki / "foreign-root.pem").string(), paths_,
       {"foreign-leaf.pem", "foreign-root.pem"}},
      // Certificates are a set in the signature, stored in no particular
      // order: the leaf is found by the signer's identifier.
      {"maker chain, maker root not trusted", "orvel-leaf", (dir_ / "orvel-full-chain.pem").string(), untrusted,
       {"orvel-leaf.pem", "orvel-intermediate.pem", "orvel-root.pem"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The loop variable is a reference into the array, so the pointer difference is the case's
    // index and the files are named carried-0, carried-1 and so on.
    const auto path = program(std::string("carried-") + std::to_string(&c - cases));
    std::string diagnostic;
    SigningOptions options;
    options.identifier = "com.elsewhere.tool";
    options.identity = SigningIdentity::fromPemFiles(kPki / (c.leaf + ".key"), kPki / (c.leaf + ".pem"), c.carried,
                                                     &diagnostic);
    ASSERT_TRUE(options.identity) << diagnostic;
    ASSERT_EQ(signCode(path, options, &diagnostic), kStatusSuccess) << diagnostic;

    std::shared_ptr<StaticCode> code;
    // Created directly, because the fixture's helpers use paths_ and would ignore the case's own
    // trust store.
    ASSERT_EQ(StaticCode::create(path, "", code, c.trust), kStatusSuccess);
    SigningInformation info;
    ASSERT_EQ(code->copySigningInformation(info), kStatusSuccess);
    ASSERT_TRUE(info.certificates) << "a signature with a CMS is not ad hoc";
    std::vector<std::vector<std::uint8_t>> expected;
    for (const std::string& file : c.expected) expected.push_back(derOfPem(kPki / file));
    // Compares content and order together: the third case must give leaf, intermediate and root in
    // that sequence.
    EXPECT_EQ(*info.certificates, expected);
    EXPECT_EQ(info.codeDirectoryFlags & kCodeDirectoryAdhoc, 0u);
    EXPECT_TRUE(info.signingTime);

    std::shared_ptr<const Requirement> anchorOrvel;
    ASSERT_EQ(Requirement::compile("anchor orvel", anchorOrvel), kStatusSuccess);
    // The outcome is the same with and without a requirement, since an untrusted chain ends the
    // check first.
    EXPECT_EQ(code->checkValidity(0, anchorOrvel.get()), kStatusUntrustedChain);
    EXPECT_EQ(code->checkValidity(kCheckEnforceRevocation), kStatusUntrustedChain);
  }
}

// The platform's architecture names, and none.
const char* const kArchitectureNames[] = {"arm64", "arm64e", "x86_64", "x86_64h", "i386", ""};

// A script names no machine, so any known architecture may be asked for. The one asked for becomes
// part of the hashed code directory, which gives the same bytes six different cdhashes.
TEST_F(StaticCodeTest, CodeThatIsNotElfHasAnOpaqueSignatureForEveryArchitecture) {
  const auto script = writeFile("script.sh", "#!/bin/sh\necho hello\n");
  std::map<std::string, CdHash> cdhashes;
  std::map<std::string, std::shared_ptr<StaticCode>> codes;
  for (const char* architecture : kArchitectureNames) {
    SCOPED_TRACE(std::string("architecture \"") + architecture + "\"");
    std::shared_ptr<StaticCode> code;
    ASSERT_EQ(StaticCode::create(script, architecture, code, paths_), kStatusSuccess);
    ASSERT_EQ(code->attachOpaqueSignature("ADHOC"), kStatusSuccess);
    SigningInformation info;
    ASSERT_EQ(code->copySigningInformation(info), kStatusSuccess);
    EXPECT_EQ(info.architecture, architecture) << "recorded in the code directory";
    EXPECT_FALSE(info.certificates);
    ASSERT_TRUE(info.uniqueCdHash);
    EXPECT_EQ(code->checkValidity(kCheckEnforceRevocation | kCheckAllArchitectures), kStatusSuccess);
    cdhashes[architecture] = *info.uniqueCdHash;
    // The objects are kept because their signatures exist nowhere else; the ticket and revocation
    // checks further down need them again.
    codes[architecture] = code;
  }
  std::set<std::string> distinct;
  for (const auto& [architecture, cdhash] : cdhashes) distinct.insert(cdhash.hex());
  EXPECT_EQ(distinct.size(), std::size(kArchitectureNames)) << "each architecture has a cdhash of its own";

  // The one for no architecture is the cdhash of the same code signed ad hoc.
  const auto copy = writeFile("script-copy.sh", "#!/bin/sh\necho hello\n");
  SigningOptions options;
  options.identifier = "ADHOC";
  ASSERT_EQ(signCode(copy, options), kStatusSuccess);
  EXPECT_EQ(information(copy).uniqueCdHash, cdhashes[""]);

  // Tickets and revocations go by each signature's own cdhash.
  std::shared_ptr<const Requirement> notarized;
  ASSERT_EQ(Requirement::compile("notarized", notarized), kStatusSuccess);
  ASSERT_EQ(notarize(cdhashes["arm64"], *identity("notary"), paths_), kStatusSuccess);
  EXPECT_EQ(codes["arm64"]->checkValidity(kCheckAllArchitectures, notarized.get()), kStatusSuccess);
  EXPECT_EQ(codes["x86_64"]->checkValidity(kCheckAllArchitectures, notarized.get()), kStatusRequirementUnsatisfied);
  ASSERT_EQ(revokeCdHash(cdhashes["x86_64"].bytes, paths_), kStatusSuccess);
  EXPECT_EQ(lookupNotarizationTicket(cdhashes["x86_64"].bytes, kDigestSHA256, paths_), kTicketRevoked);
  EXPECT_EQ(codes["x86_64"]->checkValidity(kCheckEnforceRevocation), kStatusRevoked);
  EXPECT_EQ(codes["arm64"]->checkValidity(kCheckEnforceRevocation), kStatusSuccess);

  std::shared_ptr<StaticCode> code;
  EXPECT_EQ(StaticCode::create(script, "sparc", code, paths_), kStatusArchitectureMismatch);
  // Names must match exactly: a hyphen in place of the underscore makes the name unknown.
  EXPECT_EQ(StaticCode::create(script, "x86-64", code, paths_), kStatusArchitectureMismatch);
}

TEST_F(StaticCodeTest, ElfCodeAnswersOnlyForItsOwnMachine) {
  const auto path = program("elf");
  std::shared_ptr<StaticCode> code;
  for (const char* architecture : kArchitectureNames) {
    // Only the exact name or no name fits; the closely related "x86_64h" is refused as well.
    const bool own = std::string(architecture).empty() || std::string(architecture) == "x86_64";
    EXPECT_EQ(StaticCode::create(path, architecture, code, paths_),
              own ? kStatusSuccess : kStatusArchitectureMismatch)
        << architecture;
  }
  ASSERT_EQ(StaticCode::create(path, "", code, paths_), kStatusSuccess);
  ASSERT_EQ(code->attachOpaqueSignature("ADHOC"), kStatusSuccess);
  SigningInformation info;
  ASSERT_EQ(code->copySigningInformation(info), kStatusSuccess);
  EXPECT_EQ(info.architecture, "x86_64") << "the machine of the file when none is asked for";
}

TEST(CodeSignStatusTest, EveryStatusHasItsOwnText) {
  for (CodeSignStatus status :
       {kStatusNoSuchPath, kStatusNotPermitted, kStatusCodeModified, kStatusSignatureInvalid, kStatusSignatureMalformed,
        kStatusInternalError, kStatusUnsigned, kStatusRevoked, kStatusCertificateRevoked, kStatusUntrustedChain,
        kStatusRequirementUnsatisfied, kStatusRequirementSyntax, kStatusInvalidFlags, kStatusNoSuchProcess,
        kStatusRunningImageChanged, kStatusArchitectureMismatch, kStatusBadBundle}) {
    EXPECT_TRUE(securityErrorMessage(status)) << status;
  }
  // An unknown number gives no text at all, so callers can tell it from a known status.
  EXPECT_FALSE(securityErrorMessage(12345));
}

}  // namespace

// What a caller that has read a file learns without loading its signature.
TEST_F(StaticCodeTest, OnlyAFileWithTheSignatureMarkMayCarryASignature) {
  const auto signedProgram = program("signed");
  ASSERT_EQ(sign(signedProgram, maker()), kStatusSuccess);
  const auto appended = program("appended");
  ASSERT_EQ(sign(appended, maker()), kStatusSuccess);
  // Extra bytes push the signature away from the end of the file. The quick test must still say
  // true, because it may err only on that side.
  std::ofstream(appended, std::ios::binary | std::ios::app) << "bytes after the signature";
  struct Case {
    std::filesystem::path path;
    bool mayCarry;
  };
  for (const Case& c : {Case{signedProgram, true}, Case{appended, true}, Case{program("unsigned"), false},
                        Case{writeFile("short", "VRNSIG0"), false}, Case{writeFile("empty", ""), false}}) {
    const int fd = ::open(c.path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << c.path;
    EXPECT_EQ(mayCarryEmbeddedSignature(fd), c.mayCarry) << c.path;
    // A caller in the middle of reading the file can make this test without losing its place.
    EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 0) << "the offset stays";
    ::close(fd);
    // Only a false answer is a promise, so only those files are compared with the full loader;
    // true merely means that the signature has to be loaded to know.
    if (!c.mayCarry) {
      EXPECT_EQ(information(c.path).identifier, std::nullopt) << "certainly unsigned: " << c.path;
    }
  }
}

}  // namespace vorne::codesign_test
