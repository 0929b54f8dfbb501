/*
 * Answers questions about a file's signature through the service's static code object, which the
 * constructor opens once and keeps in staticCode_. Most getters take a fresh copy of the signing
 * information and pick out one entry by key, so a failure to read it throws from them. The
 * validity tests run a check under flags instead, with a compiled requirement where one is needed,
 * and turn a failed check into false. Certificates depend on isSigned, which in turn depends on
 * the signing identifier. Revocation is looked up in the ticket database by cdhash.
 */
#include "framework/system/codesign/static_code_signature.h"

#include "framework/runtime/utilities/error_text.h"
#include "framework/runtime/utilities/hex.h"
#include "framework/system/codesign/cdhash_pairing.h"
#include "framework/system/codesign/code_signature_error.h"
#include "framework/system/codesign/links.h"
#include "framework/system/codesign/validity_flags.h"

namespace valdrin {
namespace {

// Ends a signpost on every path out of a scope.
class SignpostScope {
 public:
  // Keeps a reference and a bare pointer, so the logger and the name must outlive the scope; the
  // callers pass their own member and a string literal.
  SignpostScope(VDLogger& logger, const char* name) : logger_(logger), name_(name) { logger_.signpostBegin(name_); }
  ~SignpostScope() { logger_.signpostEnd(name_); }
  // A copy would end the same signpost a second time.
  SignpostScope(const SignpostScope&) = delete;
  SignpostScope& operator=(const SignpostScope&) = delete;

 private:
  VDLogger& logger_;
  const char* name_;
};

}  // namespace

// Leaves path and static code null. Until a subclass sets the static code, isValid answers false
// and getSigningInformation throws GenericFailure.
VDStaticCodeSignature::VDStaticCodeSignature(const std::string& category)
    : logger_(kFrameworkLogSubsystem, category) {}

VDStaticCodeSignature::VDStaticCodeSignature(std::shared_ptr<VDPluginPathProtocol> path,
                                             const std::string& architecture)
    : VDStaticCodeSignature("VDStaticCodeSignature") {
  // The delegated constructor has already made logger_, so the signpost and the error lines below
  // can use it.
  SignpostScope signpost(logger_, "VDCodeSignatureInit");
  // The parameter is empty after the move; everything below has to read path_.
  path_ = std::move(path);
  const auto links = codeSignatureLinks();
  // A null path counts as a missing file and is logged as "nil does not exist".
  if (!path_ || !links->exists(*path_)) {
    logger_.error((path_ ? links->describe(*path_) : std::string("nil")) + " does not exist", false);
    throw VDCodeSignatureError(VDCodeSignatureError::NoSuchPath);
  }
  std::shared_ptr<vorne::StaticCode> code;
  const std::int32_t status = vorne::StaticCode::create(links->pathOf(*path_), architecture, code, codeSigningPaths());
  const auto errorCase = codeSignatureErrorFromStatus(status);
  if (errorCase != VDCodeSignatureError::Success) {
    logger_.error("Static code creation failed with error: " + std::to_string(status) + " - " +
                      VDCodeSignatureError::caseName(errorCase),
                  false);
    throw VDCodeSignatureError(errorCase);
  }
  // A success status alone does not prove that there is an object. After this test the constructor
  // can only finish with a non-null staticCode_.
  if (!code) {
    logger_.error("Static code creation succeeded but made no static code object", false);
    throw VDCodeSignatureError(VDCodeSignatureError::GenericFailure);
  }
  staticCode_ = std::move(code);
}

std::string VDStaticCodeSignature::description() {
  return "VDStaticCodeSignature[" + (path_ ? codeSignatureLinks()->describe(*path_) : std::string()) + "]";
}

vorne::Value VDStaticCodeSignature::getSigningInformation() {
  SignpostScope signpost(logger_, "GetSigningInformation");
  if (!staticCode_) {
    logger_.error("Got success code but no signing info", false);
    throw VDCodeSignatureError(VDCodeSignatureError::GenericFailure);
  }
  // Read anew on each call and returned by value, so callers that need several entries should take
  // them from one copy.
  vorne::SigningInformation information;
  const auto errorCase = codeSignatureErrorFromStatus(staticCode_->copySigningInformation(information));
  if (errorCase != VDCodeSignatureError::Success) {
    logger_.error("Failed to retrieve signing information: " + VDCodeSignatureError::caseName(errorCase), false);
    throw VDCodeSignatureError(errorCase);
  }
  return information.toDictionary();
}

const vorne::Value* VDStaticCodeSignature::entry(const vorne::Value& information, const char* key) const {
  // The pointer leads into the given dictionary. Callers therefore hold the information in a local
  // variable for as long as they use an entry, and copy out what they return.
  return information.find(key);
}

bool VDStaticCodeSignature::isValid(std::uint32_t flags, const vorne::Requirement* requirement) {
  SignpostScope signpost(logger_, "getValid");
  if (!staticCode_) return false;
  // Every status other than success becomes false, so the caller cannot tell a broken signature
  // from a check that could not run.
  return codeSignatureErrorFromStatus(staticCode_->checkValidity(flags, requirement)) == VDCodeSignatureError::Success;
}

// Without a requirement only the signature itself is checked, not who made it.
bool VDStaticCodeSignature::isValid() { return isValid(staticValidityFlags(runningVorneVersion()), nullptr); }

std::shared_ptr<VDCDHash> VDStaticCodeSignature::getCDHash() {
  const vorne::Value information = getSigningInformation();
  const vorne::Value* unique = entry(information, "unique");
  // No cdhash bytes means that the file carries no signature.
  if (!unique || !unique->asData()) throw VDCodeSignatureError(VDCodeSignatureError::Unsigned);
  // The hash bytes do not name their own digest, so the type comes from a separate entry. The
  // fixtures' 20 byte hashes have type 2, for example.
  const auto type = digestTypeOf(entry(information, "digest-algorithm"));
  if (!type) {
    logger_.error("No type for digest: " + toHexString(*unique->asData(), false), false);
    throw VDCodeSignatureError(VDCodeSignatureError::GenericFailure);
  }
  return std::make_shared<VDCDHash>(*unique->asData(), *type);
}

std::map<std::uint32_t, std::shared_ptr<VDCDHash>> VDStaticCodeSignature::getCDHashes() {
  return pairCDHashes(getSigningInformation(), logger_);
}

std::shared_ptr<VDCodeSigningCertificateProtocol> VDStaticCodeSignature::getSigningCertificate() {
  const auto certificates = getCertificates();
  // getCertificates has already thrown Unsigned for an unsigned file, so an empty list here
  // belongs to a signed one.
  if (certificates.empty()) throw VDCodeSignatureError(VDCodeSignatureError::AdHocSigned);
  // The chain is listed leaf first, and the leaf is the signing certificate.
  return certificates.front();
}

std::vector<std::shared_ptr<VDCodeSigningCertificateProtocol>> VDStaticCodeSignature::getCertificates() {
  if (!isSigned()) throw VDCodeSignatureError(VDCodeSignatureError::Unsigned);
  const vorne::Value information = getSigningInformation();
  std::vector<std::shared_ptr<VDCodeSigningCertificateProtocol>> certificates;
  const vorne::Value* chain = entry(information, "certificates");
  // A signed file without a chain gives an empty list and no error; this is the ad hoc case.
  if (!chain || !chain->asArray()) return certificates;
  for (const vorne::Value& element : *chain->asArray()) {
    // An element that is not bytes becomes null and is skipped like bytes that do not parse.
    X509Certificate cert = element.asData() ? certificateFromDER(*element.asData()) : nullptr;
    if (!cert) {
      logger_.error("Skipping an unreadable certificate of the signing chain", false);
      continue;
    }
    certificates.push_back(std::make_shared<VDCodeSigningCertificate>(std::move(cert)));
  }
  return certificates;
}

std::optional<std::string> VDStaticCodeSignature::getTeamIdentifier() {
  const vorne::Value information = getSigningInformation();
  const vorne::Value* team = entry(information, "teamid");
  if (!team || !team->asString()) return std::nullopt;
  return *team->asString();
}

vorne::Dictionary VDStaticCodeSignature::getEntitlements() {
  const vorne::Value information = getSigningInformation();
  const vorne::Value* entitlements = entry(information, "entitlements-dict");
  // No entitlements and an entry of the wrong type both read as an empty dictionary.
  if (!entitlements || !entitlements->asDictionary()) return {};
  return *entitlements->asDictionary();
}

std::optional<std::int64_t> VDStaticCodeSignature::getPlatformIdentifier() {
  const vorne::Value information = getSigningInformation();
  const vorne::Value* platform = entry(information, "platform-identifier");
  if (!platform) return std::nullopt;
  return platform->asInt64();
}

std::shared_ptr<VDPluginFileProtocol> VDStaticCodeSignature::getMainExecutable() {
  const vorne::Value information = getSigningInformation();
  const vorne::Value* executable = entry(information, "main-executable");
  // An empty path is treated like a missing one, so fileAtPath is not asked for a file without a
  // name.
  if (!executable || !executable->asString() || executable->asString()->empty()) return nullptr;
  return codeSignatureLinks()->fileAtPath(*executable->asString());
}

bool VDStaticCodeSignature::isSigned() {
  try {
    // Signed means that there is a signing identifier, not that the signature holds: a tampered
    // file still answers true. A failure to read the information counts as unsigned.
    return getSigningIdentifier().has_value();
  } catch (const std::exception&) {
    return false;
  }
}

std::optional<vorne::Date> VDStaticCodeSignature::getSigningDate() {
  const vorne::Value information = getSigningInformation();
  // Separate from the "timestamp" entry of getSecureSigningDate. The maker-signed fixtures have
  // this one and not the other.
  const vorne::Value* date = entry(information, "signing-time");
  if (!date || !date->asDate()) return std::nullopt;
  return *date->asDate();
}

std::optional<vorne::Date> VDStaticCodeSignature::getSecureSigningDate() {
  const vorne::Value information = getSigningInformation();
  const vorne::Value* date = entry(information, "timestamp");
  if (!date || !date->asDate()) return std::nullopt;
  return *date->asDate();
}

std::optional<std::string> VDStaticCodeSignature::getSigningIdentifier() {
  const vorne::Value information = getSigningInformation();
  const vorne::Value* identifier = entry(information, "identifier");
  if (!identifier || !identifier->asString()) return std::nullopt;
  return *identifier->asString();
}

bool VDStaticCodeSignature::isNotarized() {
  std::shared_ptr<const vorne::Requirement> requirement;
  // The requirement text is fixed, so a failure to compile is not the caller's input; it throws,
  // where satisfiesRequirement answers false.
  if (const std::int32_t status = vorne::Requirement::compile("notarized", requirement);
      status != vorne::kStatusSuccess || !requirement) {
    logger_.error("Error creating requirement: " + SecurityFrameworkErrorToString(status), false);
    throw VDCodeSignatureError(VDCodeSignatureError::InternalError);
  }
  // Uses only the all-architectures flag, without the revocation, strict and nested code flags of
  // isValid().
  return isValid(vorne::kCheckAllArchitectures, requirement.get());
}

bool VDStaticCodeSignature::satisfiesRequirement(const std::string& requirementText) {
  std::shared_ptr<const vorne::Requirement> requirement;
  if (vorne::Requirement::compile(requirementText, requirement) != vorne::kStatusSuccess || !requirement) {
    return false;
  }
  // Static flags for every kind of signature: a requirement is about the
  // code on disk.
  return isValid(staticValidityFlags(runningVorneVersion()), requirement.get());
}

// Needs a passing validity check as well as the anchor, so a maker-signed file that was changed
// later answers false.
bool VDStaticCodeSignature::isOrvelSigned() { return satisfiesRequirement("anchor orvel"); }

bool VDStaticCodeSignature::isAdHocSigned() {
  bool hasCDHash = false;
  try {
    // Called only to see whether it throws: a cdhash shows that there is a signature at all, which
    // keeps an unsigned file without certificates from passing as ad hoc.
    getCDHash();
    hasCDHash = true;
  } catch (const std::exception&) {
  }
  vorne::Value information;
  try {
    information = getSigningInformation();
  } catch (const std::exception& error) {
    logger_.error("Failed to get signing info: " + ErrorToString(error), false);
    return false;
  }
  const vorne::Value* chain = entry(information, "certificates");
  // A missing entry counts as an empty chain. With a cdhash this gives true; an unsigned file has
  // none and gives false.
  if (!chain) return hasCDHash;
  // An entry that is not an array answers false, as does a chain with certificates in it.
  return hasCDHash && chain->asArray() && chain->asArray()->empty();
}

bool VDStaticCodeSignature::isRevoked() {
  // The signpost ends before an error of the signing information leaves.
  SignpostScope signpost(logger_, "isRevoked");
  const vorne::Value information = getSigningInformation();
  const vorne::Value* unique = entry(information, "unique");
  const auto type = digestTypeOf(entry(information, "digest-algorithm"));
  // Without a hash and its type there is nothing to look up, so an unsigned file is not revoked.
  if (!unique || !unique->asData() || !type) return false;
  const int result = vorne::lookupNotarizationTicket(*unique->asData(), *type, codeSigningPaths());
  if (result == 0) return false;
  if (result == vorne::kTicketRevoked) return true;
  // Codes other than 0 and kTicketRevoked are logged as errno values and answered with false.
  logger_.error("Error looking up ticket: " + ErrnoToString(result) + " (code " + std::to_string(result) + ")", false);
  return false;
}

}  // namespace valdrin
