/*
 * Listens under a service name and plays the dispatch service's side of the protocol with scripted
 * behaviour. The delegate decides on each new connection and gives accepted ones a common exported
 * object, which records every message and then answers, stalls or closes. Test threads and
 * connection handlers meet in one Shared struct, guarded by its mutex; handlers copy what they
 * need under the lock and call into the messaging layer after releasing it.
 */
#include "scheduler/client/testing/fake_dispatch_service.h"

#include <set>

#include "common/dispatch_protocol.h"

namespace valdrin::scheduler::testing {

using vorne::qrel::Argument;
using vorne::qrel::Connection;
using vorne::qrel::Invocation;

// Owned jointly by the fake, its delegate and the exported object, so a handler that is still
// running when the fake is destroyed keeps valid state.
struct FakeDispatchService::Shared {
  mutable std::mutex mutex;
  // A present key without a dictionary means closing the connection; an absent key means an empty
  // reply.
  std::map<std::string, std::optional<vorne::Dictionary>> answers;
  std::set<std::string> stalled;
  // Holds the reply callables of stalled requests for as long as this struct lives.
  std::vector<vorne::qrel::CallablePtr> unanswered;
  std::optional<std::string> entitlement;
  std::size_t refused = 0;
  std::vector<RecordedRequest> requests;
  std::vector<std::shared_ptr<Connection>> accepted;
};

namespace {

class FakeObject : public vorne::qrel::ExportedObject {
 public:
  explicit FakeObject(std::shared_ptr<FakeDispatchService::Shared> shared) : shared_(std::move(shared)) {}

  void receive(Invocation invocation) override {
    RecordedRequest request{invocation.selector, {}};
    for (const auto& argument : invocation.arguments) {
      // Arguments that carry no value are left out of the record. A value that is not an unsigned
      // integer becomes the largest 64-bit number, so it shows up as a mismatch in a comparison.
      if (argument.value()) request.arguments.push_back(argument.value()->asUInt64().value_or(~0ull));
    }
    std::optional<vorne::Dictionary> answer = vorne::Dictionary{};
    {
      std::lock_guard lock(shared_->mutex);
      // Recorded before the outcome is chosen, so stalled and dropped requests are counted too.
      shared_->requests.push_back(request);
      // Stalling takes precedence over an answer set for the same selector.
      if (shared_->stalled.count(invocation.selector) != 0) {
        shared_->unanswered.push_back(invocation.reply);
        return;
      }
      if (auto found = shared_->answers.find(invocation.selector); found != shared_->answers.end()) {
        answer = found->second;
      }
    }
    // The lock is released by now, so closing or replying cannot block on state that another
    // handler or the test is using.
    if (!answer) {
      invocation.connection->invalidate();
      return;
    }
    if (invocation.reply) invocation.reply->call({Argument(vorne::Value(*answer))});
  }

 private:
  std::shared_ptr<FakeDispatchService::Shared> shared_;
};

class FakeDelegate : public vorne::qrel::ListenerDelegate {
 public:
  explicit FakeDelegate(std::shared_ptr<FakeDispatchService::Shared> shared)
      : shared_(shared), object_(std::make_shared<FakeObject>(shared)) {}

  bool shouldAcceptNewConnection(vorne::qrel::Listener&, const std::shared_ptr<Connection>& connection) override {
    std::optional<std::string> entitlement;
    {
      std::lock_guard lock(shared_->mutex);
      entitlement = shared_->entitlement;
    }
    if (entitlement) {
      auto value = connection->valueForEntitlement(*entitlement);
      // A missing entitlement, one that is not a Boolean and one that is false are all refused.
      if (!value || !value->asBool() || !*value->asBool()) {
        std::lock_guard lock(shared_->mutex);
        ++shared_->refused;
        return false;
      }
    }
    connection->setExportedInterface(valdrinPluginDispatchInterface());
    // The interface and the object are set before resume(), so that the first message already
    // finds its receiver.
    connection->setExportedObject(object_);
    connection->resume();
    std::lock_guard lock(shared_->mutex);
    shared_->accepted.push_back(connection);
    return true;
  }

 private:
  std::shared_ptr<FakeDispatchService::Shared> shared_;
  std::shared_ptr<FakeObject> object_;
};

}  // namespace

FakeDispatchService::FakeDispatchService(vorne::qrel::Configuration configuration, std::string name)
    : shared_(std::make_shared<Shared>()) {
  listener_ = vorne::qrel::Listener::forService(std::move(name), std::move(configuration));
  // The delegate must be in place before the listener is resumed, or a client could connect with
  // nobody to decide on it.
  listener_->setDelegate(std::make_shared<FakeDelegate>(shared_));
  listener_->resume();
}

FakeDispatchService::~FakeDispatchService() {
  // The listener is closed first to stop new clients. The accepted connections are then swapped
  // out, so that invalidating them happens without the mutex held.
  listener_->invalidate();
  std::vector<std::shared_ptr<Connection>> accepted;
  {
    std::lock_guard lock(shared_->mutex);
    accepted.swap(shared_->accepted);
  }
  for (auto& connection : accepted) connection->invalidate();
  // Waits on each connection's queue, so work queued there earlier has finished before the
  // destructor returns.
  for (auto& connection : accepted) connection->queue()->sync([] {});
}

void FakeDispatchService::answer(const std::string& selector, std::optional<vorne::Dictionary> reply) {
  std::lock_guard lock(shared_->mutex);
  shared_->answers[selector] = std::move(reply);
}

void FakeDispatchService::stall(const std::string& selector) {
  std::lock_guard lock(shared_->mutex);
  shared_->stalled.insert(selector);
}

void FakeDispatchService::requireEntitlement(std::string entitlement) {
  std::lock_guard lock(shared_->mutex);
  shared_->entitlement = std::move(entitlement);
}

std::size_t FakeDispatchService::refusedConnections() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->refused;
}

std::vector<RecordedRequest> FakeDispatchService::requests() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->requests;
}

}  // namespace valdrin::scheduler::testing
