// The eighteen answers of a file's signature for each kind of file a plugin
// meets: maker-signed, foreign-signed, ad hoc, unsigned, tampered, revoked,
// notarised.

#include <gtest/gtest.h>

#include <algorithm>

#include "framework/system/codesign/code_signature_api.h"
#include "framework/system/codesign/code_signature_error.h"
#include "framework/system/codesign/testing/signature_fixtures.h"
#include "platform/log/testing.h"

namespace valdrin {
namespace {

using signature_testing::SignatureFixtureTest;

// What a call answered: a value's text, or the case it threw.
template <typename Call>
std::string answer(Call&& call) {
  // Only VDCodeSignatureError becomes text, so that a throw and a value can be compared in the
  // same table cell: getCDHash on the unsigned file gives "throws Unsigned". Other exceptions pass
  // through and fail the test.
  try {
    return call();
  } catch (const VDCodeSignatureError& error) {
    return "throws " + VDCodeSignatureError::caseName(error.errorCase());
  }
}

std::string yesNo(bool value) { return value ? "yes" : "no"; }
// A missing optional reads "none", the word the rows use for it.
std::string text(const std::optional<std::string>& value) { return value ? *value : "none"; }

// The expected answers for one file. Most cells are text because the call may throw, and answer()
// writes a throw and a value in the same form.
struct Row {
  // Also the key into the files map, so each row needs a file under exactly this name.
  const char* name;
  std::string cdhash;             // 1: "20 bytes, type 2" or a throw
  std::string cdhashes;           // 2: digest types
  std::string signingCertificate; // 3: common name or a throw
  std::string certificates;       // 4: common names, leaf first
  std::string valid;              // 5
  std::string team;               // 6
  std::string entitlements;       // 7: keys
  std::string platform;           // 8
  // Compared as path text; a null main executable would give an empty path and so false.
  bool mainExecutableIsFile;      // 9
  std::string isSigned;           // 10
  std::string signingDate;        // 11: "present" or "none"
  std::string secureSigningDate;  // 12
  std::string identifier;         // 13
  std::string notarized;          // 14
  // A requirement test also checks validity, so the tampered and revoked files answer "no"
  // although their identifier matches.
  std::string satisfiesOwnIdentifier;  // 15
  std::string orvelSigned;        // 16
  std::string adHoc;              // 17
  std::string revoked;            // 18
};

class SignatureTableTest : public SignatureFixtureTest {
 protected:
  std::filesystem::path makerSigned(const std::string& name) {
    const auto path = copyOf(name);
    // Each its own identifier, so that their cdhashes differ.
    auto signing = options("com.orvel.fixture." + name, maker(), "ORVELTEAM1");
    // The signing options take entitlements as property list bytes, while the signature gives them
    // back as a dictionary, of which the table compares the key.
    signing.entitlements = plistBytes(vorne::Value(vorne::Dictionary{{"com.orvel.test.entitlement", true}}));
    // Comes back as "7" in the platform column; files signed without it show "none".
    signing.platformIdentifier = 7;
    sign(path, signing);
    return path;
  }
};

// Makes one file of each kind, then puts the same questions to all of them through the API. The
// files are altered, revoked or notarised only after signing, since those steps act on a finished
// signature.
TEST_F(SignatureTableTest, EveryRequirementForEveryKindOfFile) {
  const auto maker = makerSigned("maker");
  const auto foreignPath = copyOf("foreign");
  sign(foreignPath, options("com.foreign.fixture", foreign(), "FOREIGN1"));
  const auto adhoc = copyOf("adhoc");
  // Without an identity the signature is ad hoc: it has cdhashes and an identifier, but no
  // certificates, team or signing date.
  sign(adhoc, options("com.adhoc.fixture", nullptr));
  const auto unsignedPath = copyOf("unsigned");
  const auto tampered = makerSigned("tampered");
  // Changed after signing, so the contents no longer match the signature. What the signature
  // states (hashes, certificates, team) still reads as before; only the answers that rest on a
  // validity check turn to "no".
  flipByte(tampered, 200);
  const auto revoked = makerSigned("revoked");
  // Revocation goes by cdhash. If this file shared its cdhash with the maker file, that row would
  // turn revoked as well, which is why makerSigned gives each file its own identifier.
  ASSERT_EQ(vorne::revokeCdHash(uniqueCdHashOf(revoked).bytes, paths_), vorne::kStatusSuccess);
  const auto notarised = makerSigned("notarised");
  // The ticket is also tied to one cdhash, so the maker row stays "no" for notarised although the
  // same identity signed both files.
  ASSERT_EQ(vorne::notarize(uniqueCdHashOf(notarised), *notary(), paths_), vorne::kStatusSuccess);

  // Leaf first and joined by commas without a space, exactly as the loop over getCertificates
  // builds its text.
  const std::string makerChain = "Orvel Code Signing (test),Orvel Code Signing CA (test),Orvel Root CA (test)";
  // clang-format off
  const Row rows[] = {
    {"maker", "20 bytes, type 2", "1,2", "Orvel Code Signing (test)", makerChain, "yes", "ORVELTEAM1",
     "com.orvel.test.entitlement", "7", true, "yes", "present", "none", "com.orvel.fixture.maker", "no", "yes", "yes", "no", "no"},
    {"foreign", "20 bytes, type 2", "1,2", "Foreign Code Signing (test)", "Foreign Code Signing (test)", "no", "FOREIGN1",
     "", "none", true, "yes", "present", "none", "com.foreign.fixture", "no", "no", "no", "no", "no"},
    {"adhoc", "20 bytes, type 2", "1,2", "throws AdHocSigned", "", "yes", "none",
     "", "none", true, "yes", "none", "none", "com.adhoc.fixture", "no", "yes", "no", "yes", "no"},
    {"unsigned", "throws Unsigned", "", "throws Unsigned", "throws Unsigned", "no", "none",
     "", "none", true, "no", "none", "none", "none", "no", "no", "no", "no", "no"},
    {"tampered", "20 bytes, type 2", "1,2", "Orvel Code Signing (test)", makerChain, "no", "ORVELTEAM1",
     "com.orvel.test.entitlement", "7", true, "yes", "present", "none", "com.orvel.fixture.tampered", "no", "no", "no", "no", "no"},
    {"revoked", "20 bytes, type 2", "1,2", "Orvel Code Signing (test)", makerChain, "no", "ORVELTEAM1",
     "com.orvel.test.entitlement", "7", true, "yes", "present", "none", "com.orvel.fixture.revoked", "no", "no", "no", "no", "yes"},
    {"notarised", "20 bytes, type 2", "1,2", "Orvel Code Signing (test)", makerChain, "yes", "ORVELTEAM1",
     "com.orvel.test.entitlement", "7", true, "yes", "present", "none", "com.orvel.fixture.notarised", "yes", "yes", "yes", "no", "no"},
  };
  // clang-format on
  const std::map<std::string, std::filesystem::path> files = {
      {"maker", maker},       {"foreign", foreignPath}, {"adhoc", adhoc},         {"unsigned", unsignedPath},
      {"tampered", tampered}, {"revoked", revoked},     {"notarised", notarised},
  };

  // The code-signing service currently reports no certificates for a chain
  // that does not end in a trusted anchor, so a foreign signature looks ad
  // hoc. Its certificate answers are checked once the service reports the
  // chain it carries.
  const bool serviceReportsForeignChain = [&] {
    // Asks the service directly with the fixture's paths, not through the API under test, so that
    // a fault in the API cannot switch off its own certificate checks.
    std::shared_ptr<vorne::StaticCode> code;
    vorne::SigningInformation info;
    // The order matters: code is set only once create has succeeded, and the certificates are read
    // only after the information was copied.
    return vorne::StaticCode::create(foreignPath, "", code, paths_) == vorne::kStatusSuccess &&
           code->copySigningInformation(info) == vorne::kStatusSuccess && info.certificates &&
           !info.certificates->empty();
  }();

  ValdrinPluginCodeSignatureAPI api;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // at() throws for a row without a file, so a mistyped name fails the test instead of adding an
    // empty path.
    const auto path = files.at(row.name);
    // False only for the foreign file, and only while the service reports no chain for it. It
    // guards the certificate and ad hoc answers; the other answers are checked for every row.
    const bool checkCertificates = path != foreignPath || serviceReportsForeignChain;
    const auto signature = api.getSignature(entry(path));
    // The unsigned file must give an object too. ASSERT ends the test here, because everything
    // below goes through the pointer.
    ASSERT_TRUE(signature);

    EXPECT_EQ(answer([&] {
                const auto hash = signature->getCDHash();
                return std::to_string(hash->data().size()) + " bytes, type " + std::to_string(hash->algorithm());
              }),
              row.cdhash);
    EXPECT_EQ(answer([&] {
                std::string types;
                // The hashes come in a map ordered by digest type, so the text is "1,2" whatever
                // order the service listed them in.
                for (const auto& [type, hash] : signature->getCDHashes()) {
                  // The type is held twice, as the map key and inside the hash, and the two must
                  // agree.
                  EXPECT_EQ(hash->algorithm(), type);
                  types += (types.empty() ? "" : ",") + std::to_string(type);
                }
                return types;
              }),
              row.cdhashes);
    if (checkCertificates) {
      EXPECT_EQ(answer([&] { return signature->getSigningCertificate()->getCommonName(); }), row.signingCertificate);
      EXPECT_EQ(answer([&] {
                  std::string names;
                  // For the ad hoc file the loop does not run and the text stays empty; for the
                  // unsigned file getCertificates throws before it starts.
                  for (const auto& cert : signature->getCertificates()) {
                    names += (names.empty() ? "" : ",") + cert->getCommonName();
                  }
                  return names;
                }),
                row.certificates);
    }
    EXPECT_EQ(yesNo(signature->isValid()), row.valid);
    EXPECT_EQ(answer([&] { return text(signature->getTeamIdentifier()); }), row.team);
    EXPECT_EQ(answer([&] {
                std::string keys;
                // Keys are joined without a separator, which is enough for fixtures that carry at
                // most one entitlement.
                for (const auto& [key, value] : signature->getEntitlements()) keys += key;
                return keys;
              }),
              row.entitlements);
    EXPECT_EQ(answer([&] {
                const auto platform = signature->getPlatformIdentifier();
                return platform ? std::to_string(*platform) : std::string("none");
              }),
              row.platform);
    EXPECT_EQ(pathOf(signature->getMainExecutable()) == path.string(), row.mainExecutableIsFile);
    EXPECT_EQ(yesNo(signature->isSigned()), row.isSigned);
    EXPECT_EQ(answer([&] { return std::string(signature->getSigningDate() ? "present" : "none"); }), row.signingDate);
    EXPECT_EQ(answer([&] { return std::string(signature->getSecureSigningDate() ? "present" : "none"); }),
              row.secureSigningDate);
    EXPECT_EQ(answer([&] { return text(signature->getSigningIdentifier()); }), row.identifier);
    EXPECT_EQ(answer([&] { return yesNo(signature->isNotarized()); }), row.notarized);
    // The unsigned row holds "none" because there is no identifier to read. It gets a requirement
    // that compiles, so its "no" comes from the validity check and not from a syntax error.
    const std::string ownIdentifier = files.at(row.name) == unsignedPath ? "com.none" : row.identifier;
    EXPECT_EQ(yesNo(signature->satisfiesRequirement("identifier \"" + ownIdentifier + "\"")),
              row.satisfiesOwnIdentifier);
    // Text that does not compile must answer false without throwing, whatever the state of the
    // file.
    EXPECT_FALSE(signature->satisfiesRequirement("identifier (")) << "a requirement that does not compile";
    EXPECT_EQ(yesNo(signature->isOrvelSigned()), row.orvelSigned);
    if (checkCertificates) {
      EXPECT_EQ(yesNo(signature->isAdHocSigned()), row.adHoc);
    }
    EXPECT_EQ(answer([&] { return yesNo(signature->isRevoked()); }), row.revoked);
    EXPECT_EQ(signature->description(), "VDStaticCodeSignature[Path[" + path.string() + "]]");
  }
}

TEST_F(SignatureTableTest, AMissingFileThrowsNoSuchPathAfterItsErrorLine) {
  // Must exist before the API call, or the error line would be written before anything captures
  // it.
  vorne::log::testing::CapturedLog capture;
  ValdrinPluginCodeSignatureAPI api;
  const auto missing = dir_ / "missing";
  try {
    api.getSignature(entry(missing));
    // FAIL returns from the test and is reached only when getSignature did not throw.
    FAIL() << "no error";
  } catch (const VDCodeSignatureError& error) {
    EXPECT_EQ(error.errorCase(), VDCodeSignatureError::NoSuchPath);
  }
  // The constructor logs this line as private, so private entries have to be asked for.
  const auto entries = capture.entries({.includePrivate = true});
  // The constructor begins its signpost before it looks for the file, so signpost entries are
  // passed over to reach the first real log line.
  const auto line = std::find_if(entries.begin(), entries.end(), [](const auto& e) { return !e.signpost; });
  // Must stop the test when nothing was found, since the lines below dereference the iterator.
  ASSERT_NE(line, entries.end());
  EXPECT_EQ(line->message, "Path[" + missing.string() + "] does not exist");
  EXPECT_EQ(line->type, vorne::log::Type::Error);
  EXPECT_EQ(line->privacy, vorne::log::Privacy::Private);
  EXPECT_EQ(line->category, "VDStaticCodeSignature");
}

TEST_F(SignatureTableTest, CodeThatIsNoFileThrowsTheServicesCase) {
  ValdrinPluginCodeSignatureAPI api;
  // The folder exists, so it passes the constructor's existence test and the error comes from the
  // later step that opens it as code.
  std::filesystem::create_directories(dir_ / "folder");
  try {
    api.getSignature(entry(dir_ / "folder"));
    FAIL() << "no error";
  } catch (const VDCodeSignatureError& error) {
    EXPECT_EQ(error.errorCase(), VDCodeSignatureError::GenericFailure);
  }
}

TEST_F(SignatureTableTest, ValidityFollowsTheFileAfterTheSignatureWasMade) {
  ValdrinPluginCodeSignatureAPI api;
  const auto path = makerSigned("changed-later");
  // Made once, while the file is intact, and used for both checks.
  const auto signature = api.getSignature(entry(path));
  EXPECT_TRUE(signature->isValid());
  // The signature object keeps no earlier verdict: isValid asks the service again on each call, so
  // the same object changes its answer.
  flipByte(path, 300);
  EXPECT_FALSE(signature->isValid());
  // Signed by the maker, yet "no": the anchor requirement is tested together with validity.
  EXPECT_FALSE(signature->isOrvelSigned());
}

}  // namespace
}  // namespace valdrin
