#pragma once
// One summary record of a code signature: identifier, team, cdhashes, signing
// time, the leaf certificate, whether the maker signed it and, when asked,
// whether it fully validates. Nothing is thrown: what cannot be read stays
// absent or false.

#include <optional>
#include <string>

#include "platform/values/file_url.h"
#include "platform/values/value.h"

namespace valdrin::engine {

// Keys of the signing information the record reads.
inline constexpr const char* kCdHashesInfoKey = "cdhashes";
inline constexpr const char* kDigestAlgorithmsInfoKey = "digest-algorithms";

struct CodeSignatureInfo {
  std::optional<std::string> bundleIdentifier;         // the signing identifier
  std::optional<std::string> codeDirectoryHashSHA1;    // 40 lowercase hex digits
  std::optional<std::string> codeDirectoryHashSHA256;  // cut to 20 bytes, 40 lowercase hex digits
  std::optional<std::string> teamIdentifier;
  std::optional<vorne::Date> signedDate;
  bool isSigned = false;       // the signing information carries an identifier
  bool isOrvelSigned = false;  // as isOrvelSigned(url): fully valid and "anchor orvel"
  bool signatureValid = false;  // full validity with revocation (only when asked for)
  std::optional<std::string> validationFailureReason;  // the status's message when that check failed
  std::optional<vorne::Data> leafCertificate;           // DER of the chain's first certificate
  std::optional<std::string> leafCertificateSerialNumber;  // its serial bytes as lowercase hex
  std::optional<std::string> leafCertificateSubject;       // its subject summary

  // The empty record.
  CodeSignatureInfo() = default;
  // The record with the full validity check; the empty record when no static
  // code can be made for the URL.
  explicit CodeSignatureInfo(const vorne::FileURL& url);
  // Nothing when no static code can be made for the URL; otherwise the record,
  // with the full validity check only when `validate` is true (and the code
  // is signed).
  static std::optional<CodeSignatureInfo> make(const vorne::FileURL& url, bool validate);

  // Fills the identifier, team, signing time, cdhash and leaf-certificate
  // fields from the signing information's dictionary form, logging what it
  // cannot use.
  void readSigningInformation(const vorne::Value& information);

  friend bool operator==(const CodeSignatureInfo&, const CodeSignatureInfo&) = default;
};

}  // namespace valdrin::engine
