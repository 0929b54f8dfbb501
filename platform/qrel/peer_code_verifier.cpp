#include "platform/qrel/peer_code_verifier.h"

#include "platform/codesign/running_code_rules.h"
#include "platform/qrel/qrel_log.h"

namespace vorne::qrel {
namespace {

class CodeSigningVerifier : public PeerCodeVerifier {
 public:
  explicit CodeSigningVerifier(CodeSigningPaths paths) : paths_(std::move(paths)) {}

  std::optional<Value> entitlementValue(const PeerIdentity& peer, const std::string& name) override {
    if (!peer.isStillRunning()) return std::nullopt;
    Value entitlements;
    std::string diagnostic;
    if (copyProcessEntitlements(peer.pid(), entitlements, paths_, &diagnostic) != kStatusSuccess) {
      logRefusal(diagnostic);
      return std::nullopt;
    }
    // The answer is about the peer only if its pid was not reused meanwhile.
    if (!peer.isStillRunning()) return std::nullopt;
    const Value* value = entitlements.find(name);
    if (!value) return std::nullopt;
    return *value;
  }

  bool satisfies(const PeerIdentity& peer, const std::string& requirementText) override {
    if (!peer.isStillRunning()) return false;
    std::string diagnostic;
    if (checkProcessRequirement(peer.pid(), requirementText, paths_, &diagnostic) != kStatusSuccess) {
      logRefusal(diagnostic);
      return false;
    }
    return peer.isStillRunning();
  }

  std::optional<std::string> outsideControl(const PeerIdentity& peer) override {
    auto reason = outsideControlOf(peer.pid());
    // Read about the very process that connected, not one that reused its pid.
    if (!peer.isStillRunning()) return "it has ended";
    return reason;
  }

 private:
  // Only a peer that runs code besides its signed image comes with a reason;
  // an unsigned or untrusted one is the caller's to report.
  static void logRefusal(const std::string& diagnostic) {
    if (!diagnostic.empty()) logMessage(log::Type::Error, "Peer code refused: " + diagnostic);
  }

  CodeSigningPaths paths_;
};

}  // namespace

std::shared_ptr<PeerCodeVerifier> codeSigningVerifier(CodeSigningPaths paths) {
  return std::make_shared<CodeSigningVerifier>(std::move(paths));
}

}  // namespace vorne::qrel
