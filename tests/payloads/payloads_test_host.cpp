// A stand-in for the behavioural-detection host: loads libValdrinPayloads
// with dlopen, as an outside host does, and submits events from several
// threads. Prints "ack <rule>" for every event the library acknowledged and
// "fail <rule>" for every other one.
//
//   valdrin_payloads_test_host LIBRARY RULE_PREFIX COUNT THREADS
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "framework/payloads/valdrin_payloads.h"
#include "platform/concurrency/dispatch_group.h"
#include "platform/concurrency/dispatch_queue.h"
#include "platform/values/plist_io.h"

namespace {

// Submits COUNT generated events through the loaded library from THREADS workers on a concurrent
// queue, and prints one line per event. Each worker keeps its Submission on the stack, hands it to
// the library as context and reads the flag once the call returns, so the reply has to arrive
// before that. The mutex covers only the printing, which leaves the submissions free to overlap.
std::mutex outputMutex;

// The flag starts false, so an event without any reply is printed as "fail".
struct Submission {
  std::string rule;
  bool acknowledged = false;
};

void replied(void* context, const char* errorDomain, long) {
  static_cast<Submission*>(context)->acknowledged = errorDomain == nullptr;
}

// The index makes events differ: 7 gives the path ending in sample-7, notarized 1 and profile hash
// -7.
std::string eventList(const std::string& rule, long index) {
  const vorne::Dictionary event = {
      {"vdBehaviorRule", vorne::Value(rule)},
      {"vdProcessURL", vorne::Value("/Users/avery/Downloads/sample-" + std::to_string(index))},
      {"vdProcessCdhash", vorne::Value("cdhash")},
      {"vdProcessSigningID", vorne::Value("com.example.sample")},
      {"vdProcessTeamID", vorne::Value("TEAMID")},
      {"vdProcessSha256", vorne::Value("00ff")},
      {"vdProcessNotarized", vorne::Value(index % 2)},
      {"vdResponsibleURL", vorne::Value("/bin/zsh")},
      {"vdProfileHash", vorne::Value(-index)},
  };
  return vorne::writeXmlPropertyList(vorne::Value(event));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s LIBRARY RULE_PREFIX COUNT THREADS\n", argv[0]);
    return 2;
  }
  void* library = ::dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    std::fprintf(stderr, "dlopen: %s\n", ::dlerror());
    return 1;
  }
  auto* submit = reinterpret_cast<decltype(&valdrinPayloadsSubmitEvent)>(::dlsym(library, "valdrinPayloadsSubmitEvent"));
  if (submit == nullptr) {
    std::fprintf(stderr, "dlsym: %s\n", ::dlerror());
    return 1;
  }
  const std::string prefix = argv[2];
  const long count = std::strtol(argv[3], nullptr, 10);
  const long threads = std::strtol(argv[4], nullptr, 10);
  // Text that is no number parses as 0: as COUNT it submits nothing and succeeds, as THREADS it is
  // refused.
  if (count < 0 || threads < 1) return 2;

  vorne::DispatchGroup group;
  const auto queue = vorne::DispatchQueue::concurrent("payloads-test-host");
  for (long worker = 0; worker < threads; ++worker) {
    group.async(queue, [=] {
      // Workers step by the thread count, so no index is taken twice. With 5000 and 2, worker 0
      // takes 0, 2, up to 4998 and worker 1 takes 1, 3, up to 4999.
      for (long index = worker; index < count; index += threads) {
        Submission submission{prefix + "-" + std::to_string(index)};
        const std::string list = eventList(submission.rule, index);
        submit(list.data(), list.size(), replied, &submission);
        std::lock_guard lock(outputMutex);
        std::printf("%s %s\n", submission.acknowledged ? "ack" : "fail", submission.rule.c_str());
      }
    });
  }
  group.wait();
  std::fflush(stdout);
  // Failed submissions don't change the exit status; the caller has to read the lines.
  return 0;
}
