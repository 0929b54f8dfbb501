/*
 * Implements a test service whose methods answer at once, later from another thread, repeatedly
 * through a callable, or not at all. The delegate gives each new connection the same interface and
 * the one shared object, so calls from several connections meet in receive(). A mutex therefore
 * guards the count and the kept callables.
 */
#include "platform/qrel/testing/echo_service.h"

#include <chrono>
#include <thread>

namespace vorne::qrel::testing {

std::shared_ptr<const Interface> echoInterface() {
  using T = ArgumentType;
  static const auto interface = std::make_shared<const Interface>(
      "QrelTestEchoProtocol",
      std::vector<Method>{
          {"echo:reply:", {T::any()}, std::vector<T>{T::any()}},
          {"echoUUID:reply:", {T::uuid()}, std::vector<T>{T::uuid()}},
          {"replyLater:reply:", {T::string()}, std::vector<T>{T::string()}},
          {"keepCallable:", {T::callable({T::string()})}, std::nullopt},
          {"stall:reply:", {}, std::vector<T>{T::string()}},
          {"add:to:reply:", {T::unsignedInteger(), T::unsignedInteger()}, std::vector<T>{T::unsignedInteger()}},
      });
  return interface;
}

int EchoObject::receivedCount() const {
  std::lock_guard lock(mutex_);
  return received_;
}

void EchoObject::receive(Invocation invocation) {
  {
    // Released before the dispatch below, since two of the branches lock the same non-recursive
    // mutex again.
    std::lock_guard lock(mutex_);
    ++received_;
  }
  const auto& args = invocation.arguments;
  if (invocation.selector == "echo:reply:") {
    invocation.reply->call({*args[0].value()});
  } else if (invocation.selector == "echoUUID:reply:") {
    invocation.reply->call({*args[0].uuid()});
  } else if (invocation.selector == "replyLater:reply:") {
    // The detached thread outlives this call, so it owns copies of the reply and the text and
    // touches nothing of the invocation or this object.
    std::thread([reply = invocation.reply, text = *args[0].value()->asString()] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      reply->call({text + " later"});
    }).detach();
  } else if (invocation.selector == "keepCallable:") {
    CallablePtr callable = *args[0].callable();
    {
      std::lock_guard lock(mutex_);
      kept_.push_back(callable);
    }
    std::thread([callable] {
      callable->call({"first"});
      callable->call({"second"});
    }).detach();
  } else if (invocation.selector == "stall:reply:") {
    // The reply is stored and not called, so the caller stays waiting. onStall runs with the mutex
    // held and must not call receivedCount(), which locks it too.
    std::lock_guard lock(mutex_);
    kept_.push_back(invocation.reply);
    if (onStall) onStall();
  } else if (invocation.selector == "add:to:reply:") {
    invocation.reply->call({Value(*args[0].value()->asUInt64() + *args[1].value()->asUInt64())});
  }
}

bool EchoDelegate::shouldAcceptNewConnection(Listener&, const std::shared_ptr<Connection>& connection) {
  connection->setExportedInterface(echoInterface());
  connection->setExportedObject(object_);
  connection->resume();
  return true;
}

}  // namespace vorne::qrel::testing
