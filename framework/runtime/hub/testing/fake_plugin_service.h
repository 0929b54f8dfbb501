#pragma once
// A stand-in for the dispatch service's plugin side, for tests: it answers
// check-in, registration and the cancellation handler as told, and records
// what it received. The fake service programs (tests/plugin) and the host
// tests export it on a Qrel listener.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/dispatch_protocol.h"
#include "platform/qrel/connection.h"
#include "platform/qrel/listener.h"

namespace valdrin::testing {

struct FakePluginServiceBehaviour {
  // The ping is answered after this delay (none: at once).
  std::chrono::milliseconds pingDelay{0};
  // Registration is answered with this bag (none: with nil) ...
  std::optional<vorne::Dictionary> bag = vorne::Dictionary{};
  // ... unless it is never answered.
  bool answerRegistration = true;
  // The cancellation handler is called with this reason as soon as it is left.
  std::optional<std::string> cancelWith;
};

class FakePluginService : public vorne::qrel::ExportedObject {
 public:
  explicit FakePluginService(FakePluginServiceBehaviour behaviour) : behaviour_(std::move(behaviour)) {}

  void receive(vorne::qrel::Invocation invocation) override;

  // "ping", "register <uuid>", "cancellation-handler <uuid>", in order of arrival.
  std::vector<std::string> events() const;
  // Waits until an event starting with `prefix` has arrived.
  bool waitFor(const std::string& prefix, std::chrono::milliseconds timeout);
  // Called with each event as it arrives (on the connection's thread).
  void setObserver(std::function<void(const std::string&)> observer) { observer_ = std::move(observer); }

 private:
  void record(std::string event);

  const FakePluginServiceBehaviour behaviour_;
  std::function<void(const std::string&)> observer_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> events_;
  // Kept so that replies never answered stay unanswered rather than failing.
  std::vector<vorne::qrel::CallablePtr> heldReplies_;
};

// Answers the peer's entitlement and requirement checks as told, and keeps
// the requirements it was asked about.
class ScriptedPeerVerifier : public vorne::qrel::PeerCodeVerifier {
 public:
  ScriptedPeerVerifier(std::optional<vorne::Value> trustedServiceEntitlement, bool satisfies)
      : entitlement_(std::move(trustedServiceEntitlement)), satisfies_(satisfies) {}
  std::optional<vorne::Value> entitlementValue(const vorne::qrel::PeerIdentity&, const std::string& name) override {
    return name == kTrustedPluginServiceEntitlement ? entitlement_ : std::nullopt;
  }
  bool satisfies(const vorne::qrel::PeerIdentity&, const std::string& requirement) override {
    std::lock_guard lock(mutex_);
    requirements_.push_back(requirement);
    return satisfies_;
  }
  std::vector<std::string> requirements() const {
    std::lock_guard lock(mutex_);
    return requirements_;
  }

 private:
  const std::optional<vorne::Value> entitlement_;
  const bool satisfies_;
  mutable std::mutex mutex_;
  std::vector<std::string> requirements_;
};

// A listener serving the fake under the service's name.
std::shared_ptr<vorne::qrel::Listener> serveFakePluginService(std::shared_ptr<FakePluginService> service,
                                                             vorne::qrel::Configuration configuration);

}  // namespace valdrin::testing
