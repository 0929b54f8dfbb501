#pragma once
// Status numbers of the keychain service. Callers map them to their own error
// cases, so each keeps its value; the texts are this stand-in's own.

#include <cstdint>
#include <optional>
#include <string>

namespace vorne::keychain {

using KeychainStatus = std::int32_t;

inline constexpr KeychainStatus kStatusSuccess = 0;
// A query key that the service does not know, or a value of the wrong type.
inline constexpr KeychainStatus kStatusParameter = -50;
// The caller may not write the keychain that holds the item.
inline constexpr KeychainStatus kStatusWritePermission = -61;
// No item matched.
inline constexpr KeychainStatus kStatusItemNotFound = -25300;
// An item with the same certificate is already in the keychain.
inline constexpr KeychainStatus kStatusDuplicateItem = -25299;
// The keychain file does not exist.
inline constexpr KeychainStatus kStatusNoSuchKeychain = -25294;
// The keychain file is not a keychain, is damaged, or cannot be trusted
// (a link, or not owned as its place demands).
inline constexpr KeychainStatus kStatusInvalidKeychain = -25295;
// Another process holds the keychain locked for longer than the service waits.
inline constexpr KeychainStatus kStatusKeychainLocked = -25308;
// The bytes are not one DER-encoded X.509 certificate.
inline constexpr KeychainStatus kStatusBadCertificate = -26275;
// The keychain could not be read or written for another reason.
inline constexpr KeychainStatus kStatusIO = -36;

// The message text for a status, or none for a number this service never gives.
std::optional<std::string> keychainStatusMessage(KeychainStatus status);

}  // namespace vorne::keychain
