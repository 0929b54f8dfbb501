// VDSHA256 over a 256 MB buffer against the openssl tool hashing the same
// bytes from a file, in the same run. Prints the speed ratio at the end
// (VDSHA256's speed / openssl's speed; the goal is at least 0.9).

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>

#include <benchmark/benchmark.h>

#include "framework/runtime/utilities/hex.h"
#include "framework/runtime/utilities/run_command.h"
#include "framework/runtime/utilities/sha256.h"

namespace {

constexpr std::size_t kBufferSize = 256u * 1024 * 1024;

const vorne::Data& buffer() {
  static const vorne::Data data = [] {
    vorne::Data bytes(kBufferSize);
    std::mt19937_64 random(42);
    for (std::size_t i = 0; i + 8 <= bytes.size(); i += 8) {
      const std::uint64_t word = random();
      std::memcpy(bytes.data() + i, &word, 8);
    }
    return bytes;
  }();
  return data;
}

// The same bytes in a file for the tool; removed at exit.
const std::string& bufferFile() {
  static const std::string path = [] {
    char pattern[] = "/tmp/sha256-bench.XXXXXX";
    const int fd = ::mkstemp(pattern);
    if (fd < 0) std::abort();
    ::close(fd);
    std::ofstream(pattern, std::ios::binary)
        .write(reinterpret_cast<const char*>(buffer().data()), static_cast<std::streamsize>(buffer().size()));
    std::atexit([] { std::filesystem::remove(bufferFile()); });
    return std::string(pattern);
  }();
  return path;
}

std::string openSSLPath() {
  for (const char* path : {"/usr/bin/openssl", "/bin/openssl"}) {
    if (std::filesystem::exists(path)) return path;
  }
  return {};
}

void BM_VDSHA256(benchmark::State& state) {
  const vorne::Data& data = buffer();
  for (auto _ : state) {
    benchmark::DoNotOptimize(valdrin::VDSHA256::hash(data));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}

void BM_OpenSSLDgst(benchmark::State& state) {
  const std::string tool = openSSLPath();
  if (tool.empty()) {
    state.SkipWithError("no openssl tool");
    return;
  }
  const std::string& file = bufferFile();
  const std::string expected = valdrin::toHexString(valdrin::VDSHA256::hash(buffer()), false);
  for (auto _ : state) {
    const auto result = valdrin::runCommand(tool, {"dgst", "-sha256", "-r", file});
    if (result.status != 0 || result.output.empty() || result.output[0].rfind(expected, 0) != 0) {
      state.SkipWithError("openssl gave another digest");
      return;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBufferSize));
}

BENCHMARK(BM_VDSHA256)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_OpenSSLDgst)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// Keeps the mean real time of each benchmark for the ratio.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Iteration && !run.error_occurred && run.iterations > 0) {
        seconds_[run.run_name.function_name] = run.real_accumulated_time / static_cast<double>(run.iterations);
      }
    }
  }
  std::map<std::string, double> seconds_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  buffer();
  bufferFile();
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto ours = reporter.seconds_.find("BM_VDSHA256");
  const auto tool = reporter.seconds_.find("BM_OpenSSLDgst");
  if (ours != reporter.seconds_.end() && tool != reporter.seconds_.end() && ours->second > 0) {
    std::printf("VDSHA256 speed / openssl dgst speed: %.2f (goal >= 0.90)\n", tool->second / ours->second);
  }
  benchmark::Shutdown();
  return 0;
}
