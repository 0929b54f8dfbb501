/*
 * Converts between the code directories of a signature blob and the one signed attribute that
 * lists their hashes. cdhashesOf() builds the list, addCdHashesAttribute() packs it into a signer
 * info, and readCdHashesAttribute() unpacks it. Both directions share the attribute type, the
 * entry layout and the limit on entries. Reading checks the form only; comparing the list with a
 * blob is left to the caller.
 */
#include "platform/codesign/cdhash_attribute.h"

#include <openssl/objects.h>
#include <openssl/x509.h>

#include "platform/codesign/codesign.h"

namespace vorne::codesign_detail {
namespace {

// More than the service ever writes (two directories), so a list cannot make
// the reader do much work.
constexpr std::size_t kMaxEntries = 8;
constexpr std::size_t kEntrySize = 4 + kCdHashLength;

const ASN1_OBJECT* attributeType() {
  // Created on the first call and kept for the life of the process; the 1 accepts the dotted
  // numeric form only.
  static ASN1_OBJECT* const type = OBJ_txt2obj(kCdHashesAttributeOid, 1);
  return type;
}

}  // namespace

std::vector<SignedCdHash> cdhashesOf(const SignatureBlob& blob) {
  std::vector<SignedCdHash> cdhashes;
  if (blob.codeDirectorySHA1) cdhashes.push_back({kDigestSHA1, cdhashOf(kDigestSHA1, *blob.codeDirectorySHA1)});
  if (blob.codeDirectorySHA256) {
    cdhashes.push_back({kDigestSHA256, cdhashOf(kDigestSHA256, *blob.codeDirectorySHA256)});
  }
  return cdhashes;
}

bool addCdHashesAttribute(CMS_SignerInfo* signer, const std::vector<SignedCdHash>& cdhashes) {
  if (!attributeType() || cdhashes.empty() || cdhashes.size() > kMaxEntries) return false;
  ByteWriter w;
  for (const SignedCdHash& entry : cdhashes) {
    // Entries carry no length of their own, so a hash of another size would shift all that follow.
    if (entry.cdhash.size() != kCdHashLength) return false;
    w.u32(entry.digestType);
    w.bytes(entry.cdhash);
  }
  const Bytes value = w.take();
  return CMS_signed_add1_attr_by_OBJ(signer, attributeType(), V_ASN1_OCTET_STRING, value.data(),
                                     static_cast<int>(value.size())) == 1;
}

bool readCdHashesAttribute(CMS_SignerInfo* signer, std::vector<SignedCdHash>& out) {
  if (!attributeType()) return false;
  const int index = CMS_signed_get_attr_by_OBJ(signer, attributeType(), -1);
  // The second search starts behind the first hit, so a repeated attribute is refused instead of
  // one copy being picked.
  if (index < 0 || CMS_signed_get_attr_by_OBJ(signer, attributeType(), index) >= 0) return false;
  X509_ATTRIBUTE* attribute = CMS_signed_get_attr(signer, index);
  if (!attribute || X509_ATTRIBUTE_count(attribute) != 1) return false;
  const ASN1_TYPE* value = X509_ATTRIBUTE_get0_type(attribute, 0);
  if (!value || value->type != V_ASN1_OCTET_STRING) return false;
  const ASN1_OCTET_STRING* octets = value->value.octet_string;
  const auto length = static_cast<std::size_t>(ASN1_STRING_length(octets));
  // With 24 bytes per entry, 48 bytes are two entries, 50 leave a remainder and fail, and 216
  // would be nine, over the limit.
  if (length == 0 || length % kEntrySize != 0 || length / kEntrySize > kMaxEntries) return false;
  ByteReader r(std::span<const std::uint8_t>(ASN1_STRING_get0_data(octets), length));
  std::vector<SignedCdHash> cdhashes;
  while (!r.atEnd()) {
    SignedCdHash entry;
    std::span<const std::uint8_t> hash;
    if (!r.u32(entry.digestType) || !r.bytes(kCdHashLength, hash)) return false;
    entry.cdhash.assign(hash.begin(), hash.end());
    cdhashes.push_back(std::move(entry));
  }
  // Assigned only after the whole value was read, so a failure leaves the caller's list as it was.
  out = std::move(cdhashes);
  return true;
}

}  // namespace vorne::codesign_detail
