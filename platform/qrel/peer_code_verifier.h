#pragma once
// Reads what a peer's code signature says about it. The connection asks this
// seam, so tests can stand in for the code-signing service; the standard one
// reads the signature of the peer's running executable.

#include <memory>
#include <optional>
#include <string>

#include "platform/codesign/codesign.h"
#include "platform/qrel/peer_identity.h"
#include "platform/values/value.h"

namespace vorne::qrel {

class PeerCodeVerifier {
 public:
  virtual ~PeerCodeVerifier() = default;

  // The value of a named entitlement, only when the peer's signature is valid
  // and chains to a trusted anchor and the peer runs only its signed code
  // (no tracer, no loader variables, no foreign libraries); none otherwise or
  // when it has no such entry.
  virtual std::optional<Value> entitlementValue(const PeerIdentity& peer, const std::string& name) = 0;

  // The peer's running code is valid and satisfies the requirement text
  // (e.g. "anchor orvel").
  virtual bool satisfies(const PeerIdentity& peer, const std::string& requirementText) = 0;

  // Why the peer may now run other code than what was vouched for (it is
  // traced, or another user may control it); none while it may not. Asked
  // at every message from a peer whose code was vouched for, so it must be
  // cheap. The default knows of no such thing.
  virtual std::optional<std::string> outsideControl(const PeerIdentity&) { return std::nullopt; }
};

// The code-signing service of the machine, with its trust store at `paths`.
std::shared_ptr<PeerCodeVerifier> codeSigningVerifier(CodeSigningPaths paths = CodeSigningPaths::machine());

}  // namespace vorne::qrel
