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

// Whether the signature API is the framework's own, which reads each entry's
// static code from disk: for it, a regular file that carries no embedded
// signature (vorne::mayCarryEmbeddedSignature) has a signature that is not
// valid and has no cdhash, team identifier or dates, and nothing needs to be
// loaded to say so.
bool readsSignaturesFromDisk(const ValdrinPluginCodeSignatureAPIProtocol& api);
// The same for entry tests: the framework's own over such an API, whose four
// tests all answer false for such a file.
bool readsSignaturesFromDisk(const VDPathSignatureTests& tests);

// Signature API -> entries: the file API's real entries.
std::shared_ptr<VDCodeSignatureLinks> fileAPICodeSignatureLinks();

}  // namespace valdrin
