/*
 * Plays the service end of the plugin connection for tests. The listener's delegate accepts every
 * connection and exports one shared service object on it, so events from all connections land in
 * one list. Each message is matched by selector, recorded, then answered as the fixed behaviour
 * says; a selector that matches none of the branches leaves no record and gets no reply. Tests
 * read the list or block on the condition variable that a new event notifies.
 */
#include "framework/runtime/hub/testing/fake_plugin_service.h"

#include "platform/concurrency/dispatch_queue.h"

namespace valdrin::testing {
namespace {

class AcceptEveryone : public vorne::qrel::ListenerDelegate {
 public:
  explicit AcceptEveryone(std::shared_ptr<FakePluginService> service) : service_(std::move(service)) {}
  bool shouldAcceptNewConnection(vorne::qrel::Listener&, const std::shared_ptr<vorne::qrel::Connection>& connection) override {
    connection->setExportedInterface(valdrinPluginDispatchInterface());
    connection->setExportedObject(service_);
    connection->resume();
    std::lock_guard lock(mutex_);
    // Keeps the accepted connection referenced for as long as the delegate lives.
    accepted_.push_back(connection);
    return true;
  }

 private:
  std::shared_ptr<FakePluginService> service_;
  std::mutex mutex_;
  std::vector<std::shared_ptr<vorne::qrel::Connection>> accepted_;
};

}  // namespace

void FakePluginService::receive(vorne::qrel::Invocation invocation) {
  const auto& arguments = invocation.arguments;
  if (invocation.selector == dispatch_selector::kCheckIn) {
    record("ping");
    // The reply is captured by value because a delayed answer runs after this call's invocation is
    // gone.
    auto answer = [reply = invocation.reply] {
      if (reply) reply->call({std::string("Pong!")});
    };
    if (behaviour_.pingDelay.count() == 0) {
      answer();
    } else {
      // Off the connection's queue, so the registration is not held up.
      vorne::DispatchQueue::global()->asyncAfter(behaviour_.pingDelay, answer);
    }
  } else if (invocation.selector == dispatch_selector::kRegisterRunningPlugin) {
    // A missing first argument, or one that is not a UUID, is recorded as "?", so the event still
    // shows up.
    const std::string pipeline = !arguments.empty() && arguments[0].uuid() ? arguments[0].uuid()->text() : "?";
    record("register " + pipeline);
    if (!behaviour_.answerRegistration) {
      std::lock_guard lock(mutex_);
      heldReplies_.push_back(invocation.reply);
      return;
    }
    if (invocation.reply) {
      invocation.reply->call({behaviour_.bag ? vorne::Value(*behaviour_.bag) : vorne::Value()});
    }
  } else if (invocation.selector == dispatch_selector::kRegisterCancellationHandler) {
    const std::string pipeline = !arguments.empty() && arguments[0].uuid() ? arguments[0].uuid()->text() : "?";
    record("cancellation-handler " + pipeline);
    if (behaviour_.cancelWith && arguments.size() > 1 && arguments[1].callable()) {
      (*arguments[1].callable())->call({*behaviour_.cancelWith});
    }
  }
}

void FakePluginService::record(std::string event) {
  // Runs before the lock is taken, so an observer may call events() without deadlock, but the list
  // does not hold this event yet.
  if (observer_) observer_(event);
  std::lock_guard lock(mutex_);
  events_.push_back(std::move(event));
  changed_.notify_all();
}

std::vector<std::string> FakePluginService::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

bool FakePluginService::waitFor(const std::string& prefix, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // The condition is also tested before waiting, so an event already stored gives true at once.
  // The prefix "register" matches "register ?" but not "cancellation-handler ?"; a timeout gives
  // false.
  return changed_.wait_for(lock, timeout, [&] {
    for (const auto& event : events_) {
      if (event.rfind(prefix, 0) == 0) return true;
    }
    return false;
  });
}

std::shared_ptr<vorne::qrel::Listener> serveFakePluginService(std::shared_ptr<FakePluginService> service,
                                                             vorne::qrel::Configuration configuration) {
  auto listener = vorne::qrel::Listener::forService(kPluginServiceName, std::move(configuration));
  listener->setDelegate(std::make_shared<AcceptEveryone>(std::move(service)));
  listener->resume();
  return listener;
}

}  // namespace valdrin::testing
