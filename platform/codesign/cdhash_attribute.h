#pragma once
// The list of every code directory's hash, carried as a signed attribute of
// the CMS signature. The CMS signs the SHA-256 directory only; the list binds
// the others, so removing or changing any directory breaks the signature and
// a revocation by any of the reported cdhashes cannot be dodged by dropping
// that directory.
//
// Attribute type: the OID below (a UUID-based OID, ours alone). Value: one
// OCTET STRING holding, per code directory in slot order, u32 LE digest type
// + the 20-byte cdhash.

#include <openssl/cms.h>

#include <cstdint>
#include <vector>

#include "platform/codesign/byte_io.h"
#include "platform/codesign/signature_blob.h"

namespace vorne::codesign_detail {

inline constexpr const char* kCdHashesAttributeOid = "2.25.314944829446122306023578836320208564625";

struct SignedCdHash {
  std::uint32_t digestType = 0;
  Bytes cdhash;
  friend bool operator==(const SignedCdHash&, const SignedCdHash&) = default;
};

// The list for the directories of a blob, in slot order (SHA-1 first).
std::vector<SignedCdHash> cdhashesOf(const SignatureBlob& blob);

// Adds the attribute to a signer info that is not yet signed; false on failure.
bool addCdHashesAttribute(CMS_SignerInfo* signer, const std::vector<SignedCdHash>& cdhashes);

// The list a signer info carries: false when the attribute is missing, given
// more than once, or not in the form above.
bool readCdHashesAttribute(CMS_SignerInfo* signer, std::vector<SignedCdHash>& out);

}  // namespace vorne::codesign_detail
