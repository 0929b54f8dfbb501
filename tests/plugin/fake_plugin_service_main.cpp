// A stand-in dispatch service for the plugin-side tests; never installed. It
// serves the service's name in the machine's system namespace and prints
// "listening", then one line per message it receives ("ping",
// "register <pipeline>", "cancellation-handler <pipeline>").
//
//   valdrin_fake_plugin_service answer|silent|cancel|die|late-ping
//     answer     answers everything (an empty bag)
//     silent     never answers the registration
//     cancel     calls the cancellation handler as soon as it is left
//     die        ends itself a moment after the cancellation handler arrives
//     late-ping  answers the ping after three seconds
//
// The build signs copies of it: with the trusted-service entitlement, without
// it, by a foreign signer, and with the entitlement as the string "true".
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "framework/runtime/hub/testing/fake_plugin_service.h"
#include "platform/concurrency/dispatch_queue.h"

int main(int argc, char** argv) {
  using namespace std::chrono_literals;
  const std::string mode = argc > 1 ? argv[1] : "answer";
  valdrin::testing::FakePluginServiceBehaviour behaviour;
  if (mode == "silent") behaviour.answerRegistration = false;
  if (mode == "cancel") behaviour.cancelWith = "Fake service cancels";
  if (mode == "late-ping") behaviour.pingDelay = 3000ms;
  auto service = std::make_shared<valdrin::testing::FakePluginService>(behaviour);
  service->setObserver([mode](const std::string& event) {
    std::printf("%s\n", event.c_str());
    std::fflush(stdout);
    if (mode == "die" && event.rfind("cancellation-handler", 0) == 0) {
      vorne::DispatchQueue::global()->asyncAfter(300ms, [] { ::_exit(0); });
    }
  });
  auto listener = valdrin::testing::serveFakePluginService(service, vorne::qrel::Configuration::machine());
  std::printf("listening\n");
  std::fflush(stdout);
  for (;;) ::pause();
}
