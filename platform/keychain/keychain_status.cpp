/*
 * Maps each known status number to a fixed English sentence, and gives no text for other numbers
 * so that a caller can tell them apart.
 */
#include "platform/keychain/keychain_status.h"

namespace vorne::keychain {

std::optional<std::string> keychainStatusMessage(KeychainStatus status) {
  switch (status) {
    case kStatusSuccess: return "No error.";
    case kStatusParameter: return "One or more parameters passed to the keychain service were not valid.";
    case kStatusWritePermission: return "The caller may not write this keychain.";
    case kStatusItemNotFound: return "The specified item could not be found in the keychain.";
    case kStatusDuplicateItem: return "The specified item already exists in the keychain.";
    case kStatusNoSuchKeychain: return "The keychain does not exist.";
    case kStatusInvalidKeychain: return "The keychain file is not a valid keychain, or cannot be trusted.";
    case kStatusKeychainLocked: return "The keychain is locked by another process.";
    case kStatusBadCertificate: return "The data is not a DER-encoded X.509 certificate.";
    case kStatusIO: return "The keychain could not be read or written.";
    // KeychainStatus is a plain integer, not an enum, so the compiler cannot point out a new
    // constant that lacks a case above; its message would simply be none.
    default: return std::nullopt;
  }
}

}  // namespace vorne::keychain
