#pragma once
// Status numbers of the code-signing, notarisation and system-integrity
// services. They are the platform's numbers: callers map them to their own
// error cases, so each keeps its value; the texts are this stand-in's own.

#include <cstdint>
#include <optional>
#include <string>

namespace vorne {

using CodeSignStatus = std::int32_t;

inline constexpr CodeSignStatus kStatusSuccess = 0;
// The file or folder named does not exist.
inline constexpr CodeSignStatus kStatusNoSuchPath = -36;
// The caller may not do this (e.g. it is not root where root is needed).
inline constexpr CodeSignStatus kStatusNotPermitted = 100001;
// The code or a sealed component (information list, entitlements) changed after signing.
inline constexpr CodeSignStatus kStatusCodeModified = -67824;
// The cryptographic signature over the code directory does not verify, or its
// signed cdhash list does not name exactly the code directories present.
inline constexpr CodeSignStatus kStatusSignatureInvalid = -67808;
// The signature container is truncated, oversized or malformed, or the code it
// covers is larger than verification hashes (kMaxCodeSize, 1 GiB).
inline constexpr CodeSignStatus kStatusSignatureMalformed = -67688;
// Something inside the service failed (out of memory, crypto library error).
inline constexpr CodeSignStatus kStatusInternalError = -67671;
// The code carries no signature.
inline constexpr CodeSignStatus kStatusUnsigned = -67062;
// The code's cdhash is on the revocation list.
inline constexpr CodeSignStatus kStatusRevoked = -66992;
// A certificate of the signing chain is on the revocation list (0x8001210C).
inline constexpr CodeSignStatus kStatusCertificateRevoked = -2147409652;
// The signing chain does not end in an anchor of the trust store (0x8001210A).
inline constexpr CodeSignStatus kStatusUntrustedChain = -2147409654;
// The code is valid but does not satisfy the requirement it was checked against.
inline constexpr CodeSignStatus kStatusRequirementUnsatisfied = -67050;
// A requirement text does not compile.
inline constexpr CodeSignStatus kStatusRequirementSyntax = -67052;
// Unknown check or creation flags.
inline constexpr CodeSignStatus kStatusInvalidFlags = -67070;
// No running process with that id, or it ended while being checked.
inline constexpr CodeSignStatus kStatusNoSuchProcess = -67065;
// The running process does not execute the file that was checked.
inline constexpr CodeSignStatus kStatusRunningImageChanged = -67034;
// The file holds no code for the architecture asked for.
inline constexpr CodeSignStatus kStatusArchitectureMismatch = -67008;
// Neither a regular file nor a bundle folder with a usable information list and main executable.
inline constexpr CodeSignStatus kStatusBadBundle = -67028;

// The message text for a status, or none for a number this service never gives.
std::optional<std::string> securityErrorMessage(std::int32_t status);

}  // namespace vorne
