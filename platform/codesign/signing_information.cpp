/*
 * Turns collected signing information into a property-list dictionary. Fields that are absent
 * leave their keys out instead of storing empty values, so callers must test for a key. The stored
 * component bytes are parsed anew on each call.
 */
#include "platform/codesign/codesign.h"
#include "platform/values/plist_io.h"

namespace vorne {

namespace {

// Bytes that do not parse give the same answer as no bytes, so a damaged list does not make
// toDictionary throw.
std::optional<Value> readOptional(const std::optional<std::vector<std::uint8_t>>& bytes) {
  if (!bytes) return std::nullopt;
  try {
    return readPropertyList(std::span<const std::uint8_t>(*bytes));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

Value cdhashValue(const CdHash& cdhash) { return Value(Data(cdhash.bytes)); }

}  // namespace

std::optional<Value> SigningInformation::infoPlist() const { return readOptional(infoPlistBytes); }

std::optional<Value> SigningInformation::entitlements() const { return readOptional(entitlementsBytes); }

Value SigningInformation::toDictionary() const {
  Dictionary d;
  d["main-executable"] = mainExecutable.string();
  if (identifier) d["identifier"] = *identifier;
  if (teamIdentifier) d["teamid"] = *teamIdentifier;
  if (uniqueCdHash) {
    d["unique"] = cdhashValue(*uniqueCdHash);
    d["digest-algorithm"] = Value(uniqueCdHash->digestType);
  }
  // The two arrays run in parallel: entry i of the types names the digest of entry i of the
  // hashes.
  if (!cdhashes.empty()) {
    Array hashes, types;
    for (const CdHash& cdhash : cdhashes) {
      hashes.push_back(cdhashValue(cdhash));
      types.push_back(Value(cdhash.digestType));
    }
    d["cdhashes"] = std::move(hashes);
    d["digest-algorithms"] = std::move(types);
  }
  if (certificates) {
    Array chain;
    for (const auto& der : *certificates) chain.push_back(Value(Data(der)));
    d["certificates"] = std::move(chain);
  }
  if (signingTime) d["signing-time"] = *signingTime;
  if (secureSigningTime) d["timestamp"] = *secureSigningTime;
  if (std::optional<Value> plist = infoPlist()) d["info-plist"] = std::move(*plist);
  // The raw bytes are given even when they do not parse; only the dictionary form below is then
  // left out.
  if (entitlementsBytes) d["entitlements"] = Data(*entitlementsBytes);
  if (std::optional<Value> dict = entitlements()) d["entitlements-dict"] = std::move(*dict);
  if (platformIdentifier) d["platform-identifier"] = Value(*platformIdentifier);
  // The identifier marks signed code. Without one, the architecture and flags would be mere
  // defaults.
  if (identifier) {
    d["architecture"] = architecture;
    d["flags"] = Value(codeDirectoryFlags);
  }
  return Value(std::move(d));
}

}  // namespace vorne
