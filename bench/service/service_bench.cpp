// A scan of 20 signed plugins through the dispatch service against 20 bare
// spawns of the same plugins, in wall time. The plugins behave as real ones
// do: each connects back to the service, pings it, leaves its cancellation
// handler, fetches its parameter bag and exits with "no threat detected". The
// service part is the whole of a scan: the scheduler's Qrel request, the
// bundle search, the launch checks, the plugins' own connections (accepted
// by the real connection policy, which checks their signatures), and the
// service's log written to the machine's system log. Every scan's reply is
// checked for all 20 statuses. The bare spawns run the same executables with
// posix_spawn + wait; their connections reach the same service.
//
// A second pair of cases does the same with plugins built on the framework
// (its plugin entry: check-in, check of the service's signature and
// entitlement, registration, cancellation handler, completion event), so the
// framework's own cost per plugin shows beside the service's.
//
// The service must be found at its name and its plugins must be guarded by
// the integrity service, so the benchmark runs in a throw-away Vorne machine:
// started elsewhere, it starts itself in one (as root). Nothing is left
// behind: the machine and its /tmp go with it.

#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/common/vorne_machine.h"
#include "common/dispatch_protocol.h"
#include "common/dispatch_protocol_client.h"
#include "platform/codesign/codesign.h"
#include "platform/codesign/integrity.h"
#include "platform/facts/os_version.h"
#include "platform/qrel/connection.h"
#include "platform/qrel/listener.h"
#include "platform/qrel/peer_code_verifier.h"
#include "platform/values/plist_io.h"
#include "service/dispatch/plugin_dispatch.h"
#include "service/program/connection_policy.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace valdrin;
using namespace valdrin::service;

constexpr int kPlugins = 20;
constexpr double kGoal = 1.5;
constexpr double kFrameworkGoal = 2.0;
const fs::path kPki = VALDRIN_TEST_PKI_DIR;
// Inside the machine: root-owned folders, as the integrity guard requires.
const fs::path kTop = "/Library/ValdrinServiceBench";

constexpr const char* kFrameworkPrefix = "com.orvel.ValdrinFramework.plugins.BenchFramework";

std::vector<std::uint8_t> plistBytes(const vorne::Value& value) {
  const std::string text = vorne::writeXmlPropertyList(value);
  return {text.begin(), text.end()};
}

struct Setup {
  fs::path bundle = kTop / "Valdrin.app";
  std::vector<std::string> plugins;
  std::vector<std::string> frameworkPlugins;
  std::shared_ptr<vorne::qrel::Listener> listener;
  std::shared_ptr<vorne::qrel::Connection> connection;
  std::unique_ptr<ValdrinPluginDispatchRemote> remote;

  Setup() {
    const fs::path vorne = bundle / "Contents" / "Vorne";
    fs::create_directories(vorne);
    for (fs::path folder = vorne; folder != kTop.parent_path(); folder = folder.parent_path()) {
      ::chmod(folder.c_str(), 0755);
    }
    std::ofstream(bundle / "Contents" / "Info.plist")
        << vorne::writeXmlPropertyList(vorne::Value(vorne::Dictionary{{"CFBundleExecutable", "Valdrin"}}));

    vorne::SigningOptions options;
    options.identity = vorne::SigningIdentity::fromPemFiles(kPki / "orvel-leaf.key", kPki / "orvel-leaf.pem",
                                                            kPki / "orvel-chain.pem");
    options.entitlements = plistBytes(vorne::Value(vorne::Dictionary{{kPluginServiceEntitlement, true}}));
    for (int i = 0; i < kPlugins; ++i) {
      const fs::path path = vorne / ("Plugin" + std::to_string(i));
      fs::copy_file(VALDRIN_BENCH_PLUGIN, path);
      ::chmod(path.c_str(), 0755);
      options.identifier = "com.orvel.ValdrinFramework.plugins.Bench" + std::to_string(i);
      options.infoPlist = plistBytes(vorne::Value(vorne::Dictionary{
          {"Valdrin", vorne::Dictionary{{"Priority", "Standard"},
                                        {"RunEvents", vorne::Array{"Periodic"}},
                                        {"ScansForFamilies", vorne::Array{}},
                                        {"RemediatesFamilies", vorne::Array{}}}},
          {"ValdrinTestBehaviour", vorne::Dictionary{{"Register", true}, {"ExitCode", 20}}}}));
      if (vorne::signCode(path, options) != 0) std::fprintf(stderr, "signing %s failed\n", path.c_str());
      if (::setxattr(path.c_str(), vorne::integrityAttributeName("valdrin").c_str(), "1", 1, 0) != 0) {
        std::fprintf(stderr, "cannot mark %s as guarded\n", path.c_str());
      }
      plugins.push_back(path);
    }
    // Framework plugins answer High scans only, so each scan runs one kind.
    for (int i = 0; i < kPlugins; ++i) {
      const fs::path path = vorne / ("FrameworkPlugin" + std::to_string(i));
      fs::copy_file(VALDRIN_BENCH_FRAMEWORK_PLUGIN, path);
      ::chmod(path.c_str(), 0755);
      options.identifier = kFrameworkPrefix + std::to_string(i);
      options.infoPlist = plistBytes(vorne::Value(vorne::Dictionary{
          {"Valdrin", vorne::Dictionary{{"Priority", "High"},
                                        {"RunEvents", vorne::Array{"Periodic"}},
                                        {"ScansForFamilies", vorne::Array{}},
                                        {"RemediatesFamilies", vorne::Array{}}}}}));
      if (vorne::signCode(path, options) != 0) std::fprintf(stderr, "signing %s failed\n", path.c_str());
      if (::setxattr(path.c_str(), vorne::integrityAttributeName("valdrin").c_str(), "1", 1, 0) != 0) {
        std::fprintf(stderr, "cannot mark %s as guarded\n", path.c_str());
      }
      frameworkPlugins.push_back(path);
    }
    // Framework plugins check the service (this program) against the
    // machine's trust store: the throw-away machine trusts the build's root.
    fs::create_directories(vorne::CodeSigningPaths::machine().trustStore);
    fs::copy_file(kPki / "orvel-root.pem", vorne::CodeSigningPaths::machine().trustStore / "orvel-root.pem",
                  fs::copy_options::overwrite_existing);

    auto trust = std::make_shared<const ValdrinPluginTrust>(
        wemblorCheckTrusted, vorne::CodeSigningPaths{kPki / "trust", kTop / "db"});
    auto storage = std::make_shared<ValdrinUpdateStorage>(vorne::FileURL(bundle.string(), true), trust);
    auto dispatch = std::make_shared<ValdrinPluginDispatch>(storage);

    // The machine's Qrel names; peers are checked against the build's test
    // trust store, which signed them.
    const vorne::qrel::Configuration configuration{
        vorne::qrel::NamespaceRoots::machine(),
        vorne::qrel::codeSigningVerifier(vorne::CodeSigningPaths{kPki / "trust", kTop / "db"})};
    listener = vorne::qrel::Listener::forService(kPluginServiceName, configuration);
    listener->setDelegate(std::make_shared<ValdrinPluginDispatchDelegate>(dispatch, [] { return false; }));
    listener->resume();
    connection = vorne::qrel::Connection::toService(kPluginServiceName);
    connection->setRemoteInterface(valdrinPluginDispatchInterface());
    connection->resume();
    remote = std::make_unique<ValdrinPluginDispatchRemote>(connection->synchronousRemoteProxy([](const auto& error) {
      std::fprintf(stderr, "scan request failed: %s\n", error.what());
    }));
  }
  ~Setup() {
    connection->invalidate();
    listener->invalidate();
    fs::remove_all(kTop);
  }
};

Setup& setup() {
  static Setup instance;
  return instance;
}

double serviceSeconds = 0;
double bareSeconds = 0;
double frameworkServiceSeconds = 0;
double frameworkBareSeconds = 0;

void scan(benchmark::State& state, VDPluginPriority priority) {
  auto& s = setup();
  for (auto _ : state) {
    vorne::Dictionary answer;
    s.remote->runAllScanners(priority, VDPluginRunEvent::Periodic,
                             [&](vorne::Dictionary results) { answer = std::move(results); });
    int found = 0;
    for (const auto& [name, status] : answer) found += status.asInt64() == std::optional<std::int64_t>(20);
    if (found != kPlugins) {
      state.SkipWithError("a plugin did not report \"no threat detected\"");
      break;
    }
  }
}

void BM_ServiceScan(benchmark::State& state) { scan(state, VDPluginPriority::Standard); }
void BM_ServiceScanFramework(benchmark::State& state) { scan(state, VDPluginPriority::High); }

void spawnAll(benchmark::State& state, const std::vector<std::string>& plugins) {
  const std::string pipeline = vorne::UUID::random().text();
  for (auto _ : state) {
    for (const auto& path : plugins) {
      pid_t pid;
      char* argv[] = {const_cast<char*>(path.c_str()), const_cast<char*>(pipeline.c_str()), nullptr};
      if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv, environ) != 0) {
        state.SkipWithError("spawn failed");
        return;
      }
      int status = 0;
      ::waitpid(pid, &status, 0);
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 20) {
        state.SkipWithError("a plugin did not report \"no threat detected\"");
        return;
      }
    }
  }
}

void BM_BareSpawn(benchmark::State& state) { spawnAll(state, setup().plugins); }
void BM_BareSpawnFramework(benchmark::State& state) { spawnAll(state, setup().frameworkPlugins); }

// Medians of three runs each: a loaded machine makes single runs jump.
BENCHMARK(BM_ServiceScan)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime()->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(BM_BareSpawn)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime()->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(BM_ServiceScanFramework)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime()->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(BM_BareSpawnFramework)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime()->Repetitions(3)->ReportAggregatesOnly(true);

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      if (run.run_type != Run::RT_Aggregate || run.aggregate_name != "median") continue;
      const double seconds = run.GetAdjustedRealTime() / 1000.0;  // reported in milliseconds
      const std::string name = run.benchmark_name();
      const bool framework = name.find("Framework") != std::string::npos;
      if (name.find("BM_ServiceScan") == 0) (framework ? frameworkServiceSeconds : serviceSeconds) = seconds;
      if (name.find("BM_BareSpawn") == 0) (framework ? frameworkBareSeconds : bareSeconds) = seconds;
    }
    ConsoleReporter::ReportRuns(runs);
  }
};


}  // namespace

int main(int argc, char** argv) {
  if (!vorne::isVorneMachine()) {
    return valdrin::bench::restartInVorneMachine(argc, argv, VORNE_SANDBOX_PATH, {"--share", VALDRIN_BUILD_DIR});
  }
  // Files that have not changed for a while are what a scan meets in
  // practice; newer ones are checked in full on every scan.
  setup();
  ::sleep(2);
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  if (serviceSeconds > 0 && bareSeconds > 0) {
    std::printf("service scan of %d plugins / %d bare spawns (wall time): %.2fx (goal: at most %.1fx)\n", kPlugins,
                kPlugins, serviceSeconds / bareSeconds, kGoal);
  }
  if (frameworkServiceSeconds > 0 && frameworkBareSeconds > 0) {
    std::printf("service scan of %d framework plugins / %d bare spawns (wall time): %.2fx (goal: at most %.1fx)\n",
                kPlugins, kPlugins, frameworkServiceSeconds / frameworkBareSeconds, kGoal);
  }
  if (frameworkBareSeconds > 0 && bareSeconds > 0) {
    // What the framework adds to a plugin that finds nothing: the hub, the
    // service check, registration and the completion event, against the
    // plain test plugin that only pings and registers.
    std::printf("framework plugin / plain plugin, spawn to exit (wall time): %.2fx (goal: at most %.1fx)\n",
                frameworkBareSeconds / bareSeconds, kFrameworkGoal);
  }
  benchmark::Shutdown();
}
