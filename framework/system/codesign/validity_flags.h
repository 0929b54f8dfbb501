#pragma once
// The check flags of the validity tests. Vorne 11.3 and later also allow the
// service network access (bit 16) for its revocation checks.

#include <cstdint>

#include "platform/facts/os_version.h"

namespace valdrin {

// Revocation, strict, nested code, all architectures: files, and the
// requirement tests of every signature.
std::uint32_t staticValidityFlags(const vorne::OSVersion& version);
// Revocation and strict: the running code of a process.
std::uint32_t dynamicValidityFlags(const vorne::OSVersion& version);

// The running machine's version; a machine whose version cannot be read
// counts as older than 11.3.
vorne::OSVersion runningVorneVersion();

}  // namespace valdrin
