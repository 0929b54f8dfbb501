// Round-trip latency and throughput of Qrel messages against a raw Unix
// socket ping-pong of the same size in the same run; the ratios are printed
// at the end (target: within 3x of the raw socket).
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <set>
#include <thread>

#include "platform/concurrency/dispatch_semaphore.h"
#include "platform/log/log.h"
#include "platform/qrel/connection.h"
#include "platform/qrel/listener.h"
#include "platform/qrel/testing/echo_service.h"
#include "platform/qrel/testing/test_support.h"

namespace {

using namespace vorne;
using namespace vorne::qrel;

// Measures two raw and two Qrel benchmarks in one process and divides their times pairwise.
// RawEcho and QrelEcho each hold a running echo side and a client end, and are built before the
// timing loop, so set-up is not measured. The round-trip benchmarks have one message under way at
// a time, while the throughput ones send a batch of 10,000 and wait for all the answers.
// RatioReporter stores the times by benchmark name as runs finish, and main looks them up there
// once all have run.
constexpr int kThroughputMessages = 10000;
constexpr std::size_t kRawMessageSize = 40;  // about the size of a small echo frame

// A thread that echoes fixed-size messages on one end of a socket pair.
class RawEcho {
 public:
  RawEcho() {
    int pair[2];
    ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair);
    client_.reset(pair[0]);
    server_.reset(pair[1]);
    // Started last because the thread reads from server_ at once. It ends when the client end is
    // shut down or a send fails; MSG_NOSIGNAL turns a broken pipe into such a failure instead of a
    // signal that would kill the process.
    thread_ = std::thread([this] {
      char buffer[kRawMessageSize];
      while (readExactly(server_.get(), buffer) && ::send(server_.get(), buffer, sizeof buffer, MSG_NOSIGNAL) > 0) {
      }
    });
  }
  ~RawEcho() {
    ::shutdown(client_.get(), SHUT_RDWR);
    // The shutdown above makes the thread's recv return 0, which ends its loop; without it this
    // join would wait forever. The descriptors are closed only afterwards, with the members.
    thread_.join();
  }
  int fd() const { return client_.get(); }

  // A stream socket may deliver a message in pieces, say 24 bytes and then 16, so this reads on
  // until all 40 are there. End of stream or an error gives false, with the buffer perhaps partly
  // filled. Taking the array by reference keeps sizeof at 40 rather than a pointer's size.
  static bool readExactly(int fd, char (&buffer)[kRawMessageSize]) {
    std::size_t got = 0;
    while (got < sizeof buffer) {
      ssize_t n = ::recv(fd, buffer + got, sizeof buffer - got, 0);
      if (n <= 0) return false;
      got += static_cast<std::size_t>(n);
    }
    return true;
  }

 private:
  UniqueFd client_;
  UniqueFd server_;
  std::thread thread_;
};

// The echo service in this process and one client connection to it.
class QrelEcho {
 public:
  QrelEcho() {
    // Listener and client get the same configuration, so both look for the service in the same
    // temporary namespaces. Each end is fully set up before its resume.
    Configuration configuration{namespaces_.roots(), nullptr};
    listener_ = Listener::forService(testing::kEchoServiceName, configuration);
    listener_->setDelegate(std::make_shared<testing::EchoDelegate>(std::make_shared<testing::EchoObject>()));
    listener_->resume();
    connection_ = Connection::toService(testing::kEchoServiceName, 0, configuration);
    connection_->setRemoteInterface(testing::echoInterface());
    connection_->resume();
  }
  ~QrelEcho() {
    connection_->invalidate();
    // The empty block returns only after the work queued before it on the connection's serial
    // queue has run, so that work is finished before the listener goes.
    connection_->queue()->sync([] {});
    listener_->invalidate();
  }
  const std::shared_ptr<Connection>& connection() const { return connection_; }

 private:
  // Declared first and therefore destroyed last, after the connection and listener that use its
  // folders.
  testing::TemporaryNamespaces namespaces_;
  std::shared_ptr<Listener> listener_;
  std::shared_ptr<Connection> connection_;
};

void BM_RawRoundTrip(benchmark::State& state) {
  RawEcho echo;
  char buffer[kRawMessageSize] = {};
  for (auto _ : state) {
    ::send(echo.fd(), buffer, sizeof buffer, MSG_NOSIGNAL);
    RawEcho::readExactly(echo.fd(), buffer);
  }
}
BENCHMARK(BM_RawRoundTrip)->UseRealTime();

void BM_QrelRoundTrip(benchmark::State& state) {
  QrelEcho echo;
  // The loop below has no wait of its own: it relies on the synchronous proxy to hold each send
  // until its reply has come.
  auto proxy = echo.connection()->synchronousRemoteProxy([](const ConnectionError&) {});
  for (auto _ : state) {
    proxy->send("add:to:reply:", {1u, 2u}, [](std::vector<Argument> values) { benchmark::DoNotOptimize(values); });
  }
}
BENCHMARK(BM_QrelRoundTrip)->UseRealTime();

void BM_RawThroughput(benchmark::State& state) {
  RawEcho echo;
  for (auto _ : state) {
    // Writing needs its own thread: a batch is 400,000 bytes each way, and if nobody read the
    // echoes meanwhile, full socket buffers could block both the echo thread and the writer for
    // good.
    std::thread writer([&] {
      char buffer[kRawMessageSize] = {};
      for (int i = 0; i < kThroughputMessages; ++i) ::send(echo.fd(), buffer, sizeof buffer, MSG_NOSIGNAL);
    });
    char buffer[kRawMessageSize];
    for (int i = 0; i < kThroughputMessages; ++i) RawEcho::readExactly(echo.fd(), buffer);
    writer.join();
  }
  state.SetItemsProcessed(state.iterations() * kThroughputMessages);
}
BENCHMARK(BM_RawThroughput)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_QrelThroughput(benchmark::State& state) {
  QrelEcho echo;
  auto proxy = echo.connection()->remoteProxy([](const ConnectionError&) {});
  for (auto _ : state) {
    DispatchSemaphore allReplied(0);
    int replies = 0;  // only touched on the connection's serial queue
    for (int i = 0; i < kThroughputMessages; ++i) {
      // replies lives on this iteration's stack and is captured by reference. That holds because
      // the signal comes only with reply 10,000, so no handler of the batch is left to touch it
      // once the wait returns.
      proxy->send("add:to:reply:", {1u, 2u}, [&replies, allReplied](std::vector<Argument>) mutable {
        if (++replies == kThroughputMessages) allReplied.signal();
      });
    }
    allReplied.wait();
  }
  state.SetItemsProcessed(state.iterations() * kThroughputMessages);
}
BENCHMARK(BM_QrelThroughput)->UseRealTime()->Unit(benchmark::kMillisecond);

// Keeps each benchmark's time per iteration for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    // With repetitions the median stands for the benchmark; otherwise its one run.
    for (const auto& run : runs) {
      // run_name leaves out the aggregate's suffix, so a median lands on the same key as its
      // single runs and replaces them; medians then keeps later single runs from overwriting it.
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
        times[run.run_name.str()] = run.GetAdjustedRealTime();
        medians.insert(run.run_name.str());
      } else if (run.run_type == Run::RT_Iteration && !medians.count(run.run_name.str())) {
        // The time is in the benchmark's own unit, so the two sides of a ratio must be registered
        // with the same one.
        times[run.run_name.str()] = run.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;
  std::set<std::string> medians;
};

}  // namespace

int main(int argc, char** argv) {
  // Benchmarks must not write the machine's log.
  char folder[] = "/tmp/qrel-bench-XXXXXX";
  // mkdtemp writes the real name into the array, which is how the removal at the end finds the
  // same folder.
  if (::mkdtemp(folder)) vorne::log::setDestinationForTesting(std::string(folder) + "/system.log");
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto ratio = [&](const char* qrel, const char* raw) {
    auto q = reporter.times.find(qrel), r = reporter.times.find(raw);
    // A benchmark left out by a command-line filter has no entry, so its ratio is skipped instead
    // of printed wrongly.
    if (q == reporter.times.end() || r == reporter.times.end() || r->second <= 0) return;
    std::printf("%s / %s = %.2fx (target: within 3x)\n", qrel, raw, q->second / r->second);
  };
  // UseRealTime adds "/real_time" to the reported name; without the suffix here the lookup would
  // find nothing and print nothing.
  ratio("BM_QrelRoundTrip/real_time", "BM_RawRoundTrip/real_time");
  ratio("BM_QrelThroughput/real_time", "BM_RawThroughput/real_time");
  std::filesystem::remove_all(folder);
  benchmark::Shutdown();
  return 0;
}
