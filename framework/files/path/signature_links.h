#pragma once
// The two links between entries and the code-signature API, both the
// framework's own: an entry answers isSigned(), isNotarized(), isRevoked()
// and isAdHocSigned() by asking the signature API for its signature, and the
// signature API reaches entries (existence, path, description, the typed
// entry of a path, a file entry for a main executable) through the file API.
//
// Neither needs setting up. The entries' tests are the default of
// fileAPILinks().signatures; the signature API's links are handed to it while
// the program starts, whenever the file API is part of the program.

#include <memory>

#include "framework/files/path/path_links.h"
#include "framework/system/codesign/code_signature_protocol.h"
#include "framework/system/codesign/links.h"

namespace valdrin {

// Entry -> signature API: getSignature(path:) of the entry, then the test
// of the same name on that signature. Errors of either step propagate. The
// first form asks a signature API of its own, the second the one given (the
// hub's).
std::shared_ptr<VDPathSignatureTests> entrySignatureTests();
std::shared_ptr<VDPathSignatureTests> entrySignatureTests(std::shared_ptr<ValdrinPluginCodeSignatureAPIProtocol> api);

// Signature API -> entries: the file API's real entries.
std::shared_ptr<VDCodeSignatureLinks> fileAPICodeSignatureLinks();

}  // namespace valdrin
