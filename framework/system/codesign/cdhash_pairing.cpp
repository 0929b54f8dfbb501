/*
 * Reads two parallel lists from the signing information and joins them by position into a map from
 * digest type to hash. Both checks throw before a result is returned, so callers never get a
 * partial map.
 */
#include "framework/system/codesign/cdhash_pairing.h"

#include "framework/system/codesign/code_signature_error.h"

namespace valdrin {

std::optional<std::uint32_t> digestTypeOf(const vorne::Value* value) {
  if (!value) return std::nullopt;
  const auto number = value->asUInt64();
  // Refuses numbers above 32 bits, since the cast would wrap them: 4294967298 would turn into 2.
  if (!number || *number > UINT32_MAX) return std::nullopt;
  return static_cast<std::uint32_t>(*number);
}

std::map<std::uint32_t, std::shared_ptr<VDCDHash>> pairCDHashes(const vorne::Value& information, VDLogger& logger) {
  // Stands in for a list that is absent or not an array. It is static because the references below
  // may bind to it.
  static const vorne::Array kNone;
  const vorne::Value* typesEntry = information.find("digest-algorithms");
  const vorne::Value* hashesEntry = information.find("cdhashes");
  const vorne::Array& types = typesEntry && typesEntry->asArray() ? *typesEntry->asArray() : kNone;
  const vorne::Array& hashes = hashesEntry && hashesEntry->asArray() ? *hashesEntry->asArray() : kNone;
  // One missing list counts as length 0, so it fails here unless the other is empty too.
  if (types.size() != hashes.size()) {
    logger.critical("Digest count differs to CDHash count", false);
    throw VDCodeSignatureError(VDCodeSignatureError::GenericFailure);
  }
  std::map<std::uint32_t, std::shared_ptr<VDCDHash>> result;
  for (std::size_t i = 0; i < types.size(); ++i) {
    const auto type = digestTypeOf(&types[i]);
    if (!type || !hashes[i].asData()) {
      // Pairing past an unreadable element would give hashes the wrong type.
      logger.critical("Unreadable digest type or CDHash at position " + std::to_string(i), false);
      throw VDCodeSignatureError(VDCodeSignatureError::GenericFailure);
    }
    result[*type] = std::make_shared<VDCDHash>(*hashes[i].asData(), *type);
  }
  return result;
}

}  // namespace valdrin
