#pragma once
// Building a signature for code held in memory.

#include <openssl/evp.h>
#include <openssl/x509.h>

#include "platform/codesign/codesign.h"
#include "platform/codesign/openssl_types.h"
#include "platform/codesign/signature_blob.h"

namespace vorne {

struct SigningIdentity::Impl {
  codesign_detail::KeyPtr key;
  codesign_detail::X509Ptr certificate;
  codesign_detail::CertificateStackPtr chain;  // intermediates, may be empty
};

}  // namespace vorne

namespace vorne::codesign_detail {

// The serialized blob for `code`: both code directories, the components and,
// with an identity, the CMS signature.
// Signs the directories of `blob` (its CMS slot is replaced): a CMS over the
// SHA-256 directory with every directory's cdhash among its signed attributes.
CodeSignStatus signDirectories(const SigningIdentity::Impl& identity, SignatureBlob& blob, std::string* diagnostic);

CodeSignStatus buildSignatureBlob(std::span<const std::uint8_t> code, const SigningOptions& options,
                                  const std::string& architecture, Bytes& blob, std::string* diagnostic);

}  // namespace vorne::codesign_detail
