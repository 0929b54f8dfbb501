#pragma once
// getCDHashes()'s reading of the signing information: the list of digest
// types and the list of code-directory hashes, paired by position.

#include <cstdint>
#include <map>
#include <memory>

#include "framework/runtime/logger/logger.h"
#include "framework/system/codesign/cdhash.h"
#include "platform/values/value.h"

namespace valdrin {

// Digest type -> hash; a later position with the same type replaces an
// earlier one. Code without a signature has neither list: an empty map.
// Lists of different lengths, or an element that is no digest type or no
// hash, log a fault and throw VDCodeSignatureError GenericFailure.
std::map<std::uint32_t, std::shared_ptr<VDCDHash>> pairCDHashes(const vorne::Value& information, VDLogger& logger);

// A digest-type number of the signing information, when it is one.
std::optional<std::uint32_t> digestTypeOf(const vorne::Value* value);

}  // namespace valdrin
