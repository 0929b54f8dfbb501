#pragma once
// The keychain service: searches and deletes certificates across the
// keychains of the search list with query dictionaries.
//
// Query keys: kQueryClass (must be kClassCertificate), kQueryReturnReference
// (Boolean; searches only), kQueryMatchLimit (kMatchLimitAll or
// kMatchLimitOne) and the attributes kAttributeLabel (text, compared as plain
// text), kAttributeSerialNumber, kAttributeIssuer (the issuer name's DER) and
// kAttributeSHA256 (of the certificate's DER), all bytes. Any other key, or a
// value of the wrong type, is kStatusParameter.

#include <optional>
#include <string>
#include <vector>

#include "platform/keychain/keychain_file.h"
#include "platform/keychain/keychain_status.h"
#include "platform/values/value.h"

namespace vorne::keychain {

inline constexpr const char* kQueryClass = "class";
inline constexpr const char* kClassCertificate = "certificate";
inline constexpr const char* kQueryReturnReference = "return-reference";
inline constexpr const char* kQueryMatchLimit = "match-limit";
inline constexpr const char* kMatchLimitAll = "all";
inline constexpr const char* kMatchLimitOne = "one";
inline constexpr const char* kAttributeLabel = "label";
inline constexpr const char* kAttributeSerialNumber = "serial-number";
inline constexpr const char* kAttributeIssuer = "issuer";
inline constexpr const char* kAttributeSHA256 = "sha256";

inline constexpr const char* kSystemKeychainPath = "/Library/Keychains/System.keychain";
// The login keychain inside a home folder.
std::string loginKeychainPath(const std::string& home);

struct KeychainLocation {
  std::string path;
  KeychainPlace place;
};

// The login keychain of the user the process runs as (home from the password
// database), then the system keychain.
std::vector<KeychainLocation> searchList();
// Tests search other keychains; none restores the machine's list.
void setSearchListForTesting(std::optional<std::vector<KeychainLocation>> keychains);

// Searches every keychain of the search list (a missing one is skipped; any
// other failure ends the search with its status). With a reference asked for,
// `result` is the DER of every match as a list (limit all, the default) or of
// the first as bytes (limit one); without, it stays none. Nothing found:
// kStatusItemNotFound.
KeychainStatus copyMatching(const vorne::Dictionary& query, std::optional<vorne::Value>& result);
// Deletes every match from every keychain of the search list (the limit is
// not looked at). Nothing matched: kStatusItemNotFound.
KeychainStatus deleteMatching(const vorne::Dictionary& query);

}  // namespace vorne::keychain
