#include "platform/qrel/peer_code_verifier.h"

namespace vorne::qrel {
namespace {

class CodeSigningVerifier : public PeerCodeVerifier {
 public:
  explicit CodeSigningVerifier(CodeSigningPaths paths) : paths_(std::move(paths)) {}

  std::optional<Value> entitlementValue(const PeerIdentity& peer, const std::string& name) override {
    if (!peer.isStillRunning()) return std::nullopt;
    Value entitlements;
    if (copyProcessEntitlements(peer.pid(), entitlements, paths_) != kStatusSuccess) return std::nullopt;
    // The answer is about the peer only if its pid was not reused meanwhile.
    if (!peer.isStillRunning()) return std::nullopt;
    const Value* value = entitlements.find(name);
    if (!value) return std::nullopt;
    return *value;
  }

  bool satisfies(const PeerIdentity& peer, const std::string& requirementText) override {
    if (!peer.isStillRunning()) return false;
    if (checkProcessRequirement(peer.pid(), requirementText, paths_) != kStatusSuccess) return false;
    return peer.isStillRunning();
  }

 private:
  CodeSigningPaths paths_;
};

}  // namespace

std::shared_ptr<PeerCodeVerifier> codeSigningVerifier(CodeSigningPaths paths) {
  return std::make_shared<CodeSigningVerifier>(std::move(paths));
}

}  // namespace vorne::qrel
