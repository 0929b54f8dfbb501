// A scan of 20 trivial signed plugins through the dispatch service (a Qrel
// request, discovery with two signature checks per file, the checks again at
// launch, a pipe and a wait per plugin) against 20 plain posix_spawn + wait of
// the same executables, in the same run. Prints the ratio at the end (service
// time / bare time; the goal is at most 3).
//
// Runs on the host in a private folder. As root the integrity guard is asked
// for real (private tree, marked files); otherwise every file counts as
// guarded and the note says so.

#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include <benchmark/benchmark.h>

#include "common/dispatch_protocol.h"
#include "common/dispatch_protocol_client.h"
#include "platform/codesign/codesign.h"
#include "platform/codesign/integrity.h"
#include "platform/log/log.h"
#include "platform/qrel/listener.h"
#include "platform/values/plist_io.h"
#include "service/dispatch/plugin_dispatch.h"
#include "service/program/connection_policy.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace valdrin;
using namespace valdrin::service;

constexpr int kPlugins = 20;
const fs::path kPki = VALDRIN_TEST_PKI_DIR;

std::vector<std::uint8_t> plistBytes(const vorne::Value& value) {
  const std::string text = vorne::writeXmlPropertyList(value);
  return {text.begin(), text.end()};
}

class GrantAll : public vorne::qrel::PeerCodeVerifier {
 public:
  std::optional<vorne::Value> entitlementValue(const vorne::qrel::PeerIdentity&, const std::string&) override {
    return vorne::Value(true);
  }
  bool satisfies(const vorne::qrel::PeerIdentity&, const std::string&) override { return true; }
};

struct Setup {
  fs::path dir;
  fs::path bundle;
  std::vector<std::string> plugins;
  bool realTrustQuery = false;
  std::shared_ptr<vorne::qrel::Listener> listener;
  std::shared_ptr<vorne::qrel::Connection> connection;
  std::unique_ptr<ValdrinPluginDispatchRemote> remote;

  Setup() {
    char pattern[] = "/tmp/valdrin-service-bench-XXXXXX";
    dir = ::mkdtemp(pattern);
    ::chmod(dir.c_str(), 0755);
    bundle = dir / "Valdrin.app";
    const fs::path vorne = bundle / "Contents" / "Vorne";
    fs::create_directories(vorne);
    std::ofstream(bundle / "Contents" / "Info.plist")
        << vorne::writeXmlPropertyList(vorne::Value(vorne::Dictionary{{"CFBundleExecutable", "Valdrin"}}));

    vorne::SigningOptions options;
    options.identity = vorne::SigningIdentity::fromPemFiles(kPki / "orvel-leaf.key", kPki / "orvel-leaf.pem",
                                                            kPki / "orvel-chain.pem");
    realTrustQuery = ::geteuid() == 0;
    for (int i = 0; i < kPlugins; ++i) {
      const fs::path path = vorne / ("Trivial" + std::to_string(i));
      fs::copy_file(VALDRIN_TRIVIAL_PLUGIN, path);
      ::chmod(path.c_str(), 0755);
      options.identifier = "com.orvel.ValdrinFramework.plugins.Trivial" + std::to_string(i);
      options.infoPlist = plistBytes(vorne::Value(vorne::Dictionary{
          {"Valdrin", vorne::Dictionary{{"Priority", "Standard"},
                                        {"RunEvents", vorne::Array{"Periodic"}},
                                        {"ScansForFamilies", vorne::Array{}},
                                        {"RemediatesFamilies", vorne::Array{}}}}}));
      if (vorne::signCode(path, options) != 0) std::fprintf(stderr, "signing %s failed\n", path.c_str());
      if (realTrustQuery && ::setxattr(path.c_str(), "trusted.vorne.integrity.valdrin", "1", 1, 0) != 0) {
        realTrustQuery = false;
      }
      plugins.push_back(path);
    }
    if (!realTrustQuery) std::fprintf(stderr, "note: not root; every plugin counts as integrity-guarded\n");

    const fs::path top = dir;
    PluginTrustQuery query = [top, real = realTrustQuery](const std::string& path, std::optional<std::int32_t>& error)
        -> std::optional<bool> {
      if (!real) return true;
      const int answer = vorne::integrityTrustQueryBelow(top, path.c_str(), kPluginTrustClass);
      if (answer == -1) {
        error = errno;
        return std::nullopt;
      }
      return answer == 0;
    };
    auto trust = std::make_shared<const ValdrinPluginTrust>(
        ValdrinPluginTrust{query, {kPki / "trust", dir / "db"}});
    auto storage = std::make_shared<ValdrinUpdateStorage>(vorne::FileURL(bundle.string(), true), trust);
    auto dispatch = std::make_shared<ValdrinPluginDispatch>(storage);

    fs::create_directories(dir / "qrel" / "system");
    fs::create_directories(dir / "qrel" / "users");
    ::chmod((dir / "qrel").c_str(), 0755);
    ::chmod((dir / "qrel" / "system").c_str(), 0755);
    ::chmod((dir / "qrel" / "users").c_str(), 0755);
    const vorne::qrel::Configuration configuration{{dir / "qrel" / "system", dir / "qrel" / "users"},
                                                   std::make_shared<GrantAll>()};
    listener = vorne::qrel::Listener::forService(kPluginServiceName, configuration);
    listener->setDelegate(std::make_shared<ValdrinPluginDispatchDelegate>(dispatch, [] { return false; }));
    listener->resume();
    connection = vorne::qrel::Connection::toService(kPluginServiceName, 0, configuration);
    connection->setRemoteInterface(valdrinPluginDispatchInterface());
    connection->resume();
    remote = std::make_unique<ValdrinPluginDispatchRemote>(connection->synchronousRemoteProxy([](const auto&) {}));
  }
  ~Setup() {
    connection->invalidate();
    listener->invalidate();
    fs::remove_all(dir);
  }
};

Setup& setup() {
  static Setup instance;
  return instance;
}

double serviceSeconds = 0;
double bareSeconds = 0;

void BM_ServiceScan(benchmark::State& state) {
  auto& s = setup();
  for (auto _ : state) {
    vorne::Dictionary answer;
    s.remote->runAllScanners(VDPluginPriority::Standard, VDPluginRunEvent::Periodic,
                             [&](vorne::Dictionary results) { answer = std::move(results); });
    if (answer.size() != kPlugins) state.SkipWithError("the scan did not run every plugin");
  }
}

void BM_BareSpawn(benchmark::State& state) {
  auto& s = setup();
  for (auto _ : state) {
    for (const auto& path : s.plugins) {
      pid_t pid;
      char* argv[] = {const_cast<char*>(path.c_str()), const_cast<char*>("00000000-0000-0000-0000-000000000000"),
                      nullptr};
      if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv, environ) != 0) state.SkipWithError("spawn failed");
      int status = 0;
      ::waitpid(pid, &status, 0);
    }
  }
}

BENCHMARK(BM_ServiceScan)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_BareSpawn)->Unit(benchmark::kMillisecond)->MinTime(2.0);

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      const double seconds = run.GetAdjustedRealTime() / 1000.0;  // reported in milliseconds
      if (run.benchmark_name().find("BM_ServiceScan") == 0) serviceSeconds = seconds;
      if (run.benchmark_name().find("BM_BareSpawn") == 0) bareSeconds = seconds;
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  // The service logs every step; the benchmark keeps the host's log out of it.
  vorne::log::setDestinationForTesting("/dev/null");
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  if (serviceSeconds > 0 && bareSeconds > 0) {
    std::printf("service scan of %d plugins / %d bare spawns: %.2fx (goal: at most 3x)\n", kPlugins, kPlugins,
                serviceSeconds / bareSeconds);
  }
  benchmark::Shutdown();
}
