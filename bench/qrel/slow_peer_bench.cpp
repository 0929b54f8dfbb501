// How long a legitimate client waits for its answer while other processes,
// whose executables are huge self-signed (ad hoc) files, connect over and
// over, so that the listener checks one of them at every moment. Prints the
// client's delay without and with such peers; the goal is that the slow
// peers do not hold the client up (the two should be of the same order).
//
//   qrel_slow_peer_bench [SLOW_PEERS [MEGABYTES]]    (default 8 peers of 256 MB)
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#include "platform/codesign/codesign.h"
#include "platform/concurrency/dispatch_semaphore.h"
#include "platform/log/log.h"
#include "platform/qrel/connection.h"
#include "platform/qrel/listener.h"
#include "platform/qrel/testing/echo_service.h"
#include "platform/qrel/testing/test_support.h"

namespace {

using namespace vorne;
using namespace vorne::qrel;
using Clock = std::chrono::steady_clock;

// Asks the peer's code for an entitlement, as a real service's policy does,
// and accepts whatever the answer: the bench measures the check, not the verdict.
class CheckingDelegate : public ListenerDelegate {
 public:
  explicit CheckingDelegate(std::shared_ptr<testing::EchoObject> object) : echo_(std::move(object)) {}
  bool shouldAcceptNewConnection(Listener& listener, const std::shared_ptr<Connection>& connection) override {
    connection->valueForEntitlement("com.orvel.private.valdrin.pluginservice");
    if (connection->processIdentifier() != ::getpid()) ++otherChecks;
    return echo_.shouldAcceptNewConnection(listener, connection);
  }
  std::atomic<int> otherChecks{0};

 private:
  testing::EchoDelegate echo_;
};

// Milliseconds from a new connection's first message to its answer.
double answerDelay(const Configuration& configuration) {
  auto connection = Connection::toService(testing::kEchoServiceName, 0, configuration);
  connection->setRemoteInterface(testing::echoInterface());
  connection->resume();
  const auto start = Clock::now();
  connection->synchronousRemoteProxy([](const ConnectionError&) {})->send("echo:reply:", {"ping"}, [](auto) {});
  const auto delay = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  connection->invalidate();
  return delay;
}

struct Summary {
  double median;
  double worst;
};

Summary measure(const Configuration& configuration, int rounds) {
  std::vector<double> delays;
  for (int i = 0; i < rounds; ++i) {
    delays.push_back(answerDelay(configuration));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::sort(delays.begin(), delays.end());
  return {delays[delays.size() / 2], delays.back()};
}

}  // namespace

int main(int argc, char** argv) {
  const int slowPeers = argc > 1 ? std::atoi(argv[1]) : 8;
  const long megabytes = argc > 2 ? std::atol(argv[2]) : 256;
  vorne::log::setDestinationForTesting(std::string("/dev/null"));

  testing::TemporaryNamespaces namespaces;
  // A huge executable: the test peer program grown by a hole, signed ad hoc.
  const auto program = namespaces.folder() / "huge_peer";
  std::filesystem::copy_file(QREL_TEST_PEER, program);
  std::filesystem::resize_file(program, static_cast<std::uintmax_t>(megabytes) << 20);
  SigningOptions options;
  options.identifier = "com.example.huge";
  if (signCode(program, options) != kStatusSuccess) {
    std::fprintf(stderr, "cannot sign %s\n", program.c_str());
    return 1;
  }

  const CodeSigningPaths trust{VALDRIN_TEST_PKI_DIR "/trust", namespaces.folder() / "db"};
  const Configuration configuration{namespaces.roots(), codeSigningVerifier(trust)};
  auto listener = Listener::forService(testing::kEchoServiceName, configuration);
  auto delegate = std::make_shared<CheckingDelegate>(std::make_shared<testing::EchoObject>());
  listener->setDelegate(delegate);
  listener->resume();

  constexpr int kRounds = 30;
  const Summary quiet = measure(configuration, kRounds);

  // Run by root, the peers run as another user, as an attacker would be.
  std::vector<std::string> command;
  if (::geteuid() == 0) {
    command = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    ::chmod(namespaces.folder().c_str(), 0755);
    ::chmod(program.c_str(), 0755);
  }
  command.insert(command.end(), {program.string(), "call-forever", namespaces.roots().system.string(),
                                 namespaces.roots().users.string(), "/dev/null"});
  std::vector<std::unique_ptr<testing::ChildProcess>> peers;
  for (int i = 0; i < slowPeers; ++i) peers.push_back(std::make_unique<testing::ChildProcess>(command));
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const Summary busy = measure(configuration, kRounds);
  peers.clear();
  listener->invalidate();

  std::printf("legitimate client's answer, %d rounds each (median / worst):\n", kRounds);
  std::printf("  no other peers:                              %8.2f ms / %8.2f ms\n", quiet.median, quiet.worst);
  std::printf("  %2d peers with %ld MB ad hoc executables%s: %8.2f ms / %8.2f ms\n", slowPeers, megabytes,
              ::geteuid() == 0 ? " (as nobody)" : " (same user)", busy.median, busy.worst);
  std::printf("  checks of the other peers meanwhile: %d\n", delegate->otherChecks.load());
  std::printf("  ratio of medians: %.1fx (goal: the same order, under 10x)\n", busy.median / quiet.median);
  return 0;
}
