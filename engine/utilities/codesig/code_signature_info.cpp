/*
 * Builds a record of one file's signature from three sources: static code made with the signature
 * memory's paths, the separate maker question, and the signing information in dictionary form.
 * make() drives this, and the constructor wraps it with the full check on.
 * readSigningInformation() must run before that check, because the isSigned it sets decides
 * whether the check is made at all. Failures shrink the result, from no record down to single
 * absent fields, and cdhash entries that cannot be used are logged.
 */
#include "engine/utilities/codesig/code_signature_info.h"

#include <cstdint>
#include <limits>

#include "engine/core/logging/engine_log.h"
#include "engine/utilities/codesig/orvel_signed.h"
#include "engine/utilities/codesig/signature_memory.h"
#include "engine/utilities/hashes/hashes.h"
#include "framework/system/certificates/x509_service.h"
#include "platform/codesign/codesign.h"
#include "platform/log/log.h"

namespace valdrin::engine {
namespace {

// The digest-algorithm numbers of the signing information.
enum DigestAlgorithm : std::uint32_t {
  kDigestNone = 0,
  kDigestSHA1 = 1,
  kDigestSHA256 = 2,
  kDigestSHA256Truncated = 3,
};

// How the messages name the platform's constants.
constexpr const char* kCdHashLengthName = "kCdHashLength";
constexpr const char* kDigestTypeName = "digestType";

// An entry of the digest list as it stands there.
std::string asWritten(const vorne::Value& entry) {
  // Signed is tried first so that -1 is written as -1; the unsigned form is left for numbers too
  // big for int64.
  if (const auto number = entry.asInt64()) return std::to_string(*number);
  if (const auto number = entry.asUInt64()) return std::to_string(*number);
  if (const auto* text = entry.asString()) return *text;
  if (const auto* real = entry.asReal()) return std::to_string(*real);
  return "a value that is no number";
}

std::optional<std::uint32_t> digestNumber(const vorne::Value& entry) {
  const auto number = entry.asUInt64();
  // Numbers that are too large are refused, not cut: 4294967297 cast to 32 bits would become 1 and
  // pass for SHA-1.
  if (!number || *number > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(*number);
}

}  // namespace

CodeSignatureInfo::CodeSignatureInfo(const vorne::FileURL& url) {
  // When make() gives nothing, the members keep their default values, which is the empty record.
  if (auto made = make(url, true)) *this = std::move(*made);
}

std::optional<CodeSignatureInfo> CodeSignatureInfo::make(const vorne::FileURL& url, bool validate) {
  std::shared_ptr<vorne::StaticCode> code;
  if (vorne::StaticCode::create(url.path(), "", code, signatureMemory()->paths()) != vorne::kStatusSuccess || !code) {
    return std::nullopt;
  }
  CodeSignatureInfo info;
  // The namespace is needed, since inside this struct the bare name means the field.
  info.isOrvelSigned = engine::isOrvelSigned(url);
  vorne::SigningInformation information;
  // A record still comes back here, with at most isOrvelSigned set.
  if (code->copySigningInformation(information) != vorne::kStatusSuccess) return info;
  info.readSigningInformation(information.toDictionary());
  if (info.isSigned && validate) {
    // The status becomes text only on failure, so a reason is present exactly when this check ran
    // and did not pass.
    const auto status = code->checkValidity(vorne::kCheckEnforceRevocation);
    info.signatureValid = status == vorne::kStatusSuccess;
    if (!info.signatureValid) info.validationFailureReason = vorne::securityErrorMessage(status);
  }
  return info;
}

void CodeSignatureInfo::readSigningInformation(const vorne::Value& information) {
  // Read ahead of the identifier test, so a signing time is kept even for a record that stays
  // unsigned.
  if (const auto* time = information.find("signing-time"); time && time->asDate()) signedDate = *time->asDate();
  if (const auto* identifier = information.find("identifier"); identifier && identifier->asString()) {
    bundleIdentifier = *identifier->asString();
    isSigned = true;
  }
  // isSigned is never cleared here, so call this on a fresh record; one already filled would pass
  // this test without an identifier.
  if (!isSigned) return;
  if (const auto* team = information.find("teamid"); team && team->asString()) teamIdentifier = *team->asString();

  const auto* algorithmsValue = information.find(kDigestAlgorithmsInfoKey);
  const auto* cdhashesValue = information.find(kCdHashesInfoKey);
  const auto* algorithms = algorithmsValue ? algorithmsValue->asArray() : nullptr;
  const auto* cdhashes = cdhashesValue ? cdhashesValue->asArray() : nullptr;
  if (algorithms && cdhashes) {
    // The two lists are paired by position; positions the cdhash list lacks
    // have nothing to pair with.
    for (std::size_t position = 0; position < algorithms->size() && position < cdhashes->size(); ++position) {
      const auto* cdhash = (*cdhashes)[position].asData();
      if (!cdhash) {
        logErrorMessage(std::string("Unable to get CDHash as Data from ") + kCdHashesInfoKey);
        // Only this position is dropped; later pairs keep their places.
        continue;
      }
      const vorne::Value& entry = (*algorithms)[position];
      const auto algorithm = digestNumber(entry);
      const bool twentyBytes = cdhash->size() == vorne::kCdHashLength;
      const std::string count = " - Count " + std::to_string(cdhash->size());
      // algorithm is an optional: an entry that gave no number equals none of the kinds and ends
      // in the last branch.
      if (algorithm == kDigestNone) {
        vorne::log::Log::defaultLog()->write(vorne::log::Type::Default, "Signature had no CDHash");
      } else if (algorithm == kDigestSHA1) {
        if (twentyBytes) {
          codeDirectoryHashSHA1 = hexString(*cdhash);
        } else {
          logErrorMessage(std::string("CDHash should be SHA1 but length is not ") + kCdHashLengthName);
        }
      } else if (algorithm == kDigestSHA256) {
        if (twentyBytes) {
          codeDirectoryHashSHA256 = hexString(*cdhash);
        } else {
          logErrorMessage(std::string("CDHash should be SHA256 trucated to SHA1 but length is not ") +
                          kCdHashLengthName + count);
        }
      } else if (algorithm == kDigestSHA256Truncated) {
        if (twentyBytes) {
          // Shares its field with kind 2, so whichever stands later in the list wins.
          codeDirectoryHashSHA256 = hexString(*cdhash);
        } else {
          logErrorMessage(std::string("CDHash should be SHA256 truncated to SHA1 but length is not ") +
                          kCdHashLengthName + count);
        }
      } else {
        // Numbers the record does not know, and entries that are no number.
        logErrorMessage(std::string("Unrecognized ") + kDigestTypeName + ": " + asWritten(entry));
      }
    }
  }

  const auto* chainValue = information.find("certificates");
  const auto* chain = chainValue ? chainValue->asArray() : nullptr;
  if (chain && !chain->empty()) {
    if (const auto* leaf = chain->front().asData()) {
      // The raw bytes are stored before parsing, so they stay even when no certificate can be made
      // from them.
      leafCertificate = *leaf;
      const auto certificate = certificateFromDER(*leaf);
      if (certificate) {
        leafCertificateSubject = copySubjectSummary(certificate);
        if (const auto serial = copySerialNumber(certificate)) leafCertificateSerialNumber = hexString(*serial);
      }
    }
  }
}

}  // namespace valdrin::engine
