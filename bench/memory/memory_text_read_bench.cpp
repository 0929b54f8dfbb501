// Reading every "__TEXT" region of 50 helper processes through the
// process-memory API, against reading /proc/<pid>/maps and process_vm_readv
// directly in the same run. The ratio is printed; the API's own work (task,
// region objects, liveness checks) should cost little next to the copying.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "framework/system/memory/memory_error.h"
#include "framework/system/memory/process_memory_api.h"
#include "framework/system/memory/testing/memory_helper_process.h"
#include "platform/log/log.h"

namespace {

constexpr int kHelpers = 50;

// Owns the helpers for both benchmarks, so the two sides read the same processes. main fills the
// list before the runs and clears it itself, so their destructors do not wait for static
// destruction.
std::vector<std::unique_ptr<valdrin::testing::MemoryHelperProcess>>& helpers() {
  static std::vector<std::unique_ptr<valdrin::testing::MemoryHelperProcess>> started;
  return started;
}

// Set by RatioReporter and read by main once the runs end. Zero means that side gave no result,
// for example because a benchmark filter left it out.
double apiSeconds = 0;
double directSeconds = 0;

void BM_ApiTextRead(benchmark::State& state) {
  valdrin::VDProcessMemoryAPI api;
  std::uint64_t bytes = 0;
  for (auto _ : state) {
    // Starting again at zero in each pass makes the counter show the bytes of one pass, whatever
    // the iteration count.
    bytes = 0;
    for (const auto& helper : helpers()) {
      auto regions = api.getRegions(helper->pid(), 256);
      while (auto region = regions->next()) {
        if (!region->regionType().starts_with("__TEXT")) continue;
        try {
          bytes += region->getMemory(region->size()).size();
        } catch (const valdrin::MemErr&) {
          // [vsyscall] is executable but cannot be read.
        }
      }
    }
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}

std::string readMaps(pid_t pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/maps";
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  std::string text;
  if (fd < 0) return text;
  char buffer[16384];
  // Reads until end of file, since a /proc file does not report its length beforehand. A read
  // error also ends the loop and keeps the text so far.
  for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(got));
  ::close(fd);
  return text;
}

void BM_DirectTextRead(benchmark::State& state) {
  std::uint64_t bytes = 0;
  std::vector<char> buffer;
  for (auto _ : state) {
    bytes = 0;
    for (const auto& helper : helpers()) {
      const std::string maps = readMaps(helper->pid());
      for (std::size_t at = 0; at < maps.size();) {
        // The minimum turns npos into the text's size, so a last line without a newline still ends
        // the loop. With "ab\ncd", at goes 0, 3, 6 and stops past size 5.
        const std::size_t end = std::min(maps.find('\n', at), maps.size());
        unsigned long start = 0, stop = 0;
        char permissions[5] = {};
        // A line starting "00400000-00452000 r-xp" gives 0x52000 bytes, and index 2 of the
        // permissions is the execute flag.
        if (std::sscanf(maps.c_str() + at, "%lx-%lx %4s", &start, &stop, permissions) == 3 && permissions[2] == 'x') {
          buffer.resize(stop - start);
          iovec local{buffer.data(), buffer.size()};
          iovec remote{reinterpret_cast<void*>(start), buffer.size()};
          const ssize_t got = ::process_vm_readv(helper->pid(), &local, 1, &remote, 1, 0);
          // A mapping that cannot be read returns -1, which the unsigned cast would turn into a
          // huge count.
          if (got > 0) bytes += static_cast<std::uint64_t>(got);
        }
        at = end + 1;
      }
    }
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      // With repetitions, the median stands for the side.
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
      // Repetitions are reported before their aggregates, so the median overwrites the single
      // runs' values.
      if (run.run_name.function_name == "BM_ApiTextRead") apiSeconds = run.GetAdjustedRealTime();
      if (run.run_name.function_name == "BM_DirectTextRead") directSeconds = run.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

// Both sides use the same unit and wall-clock time, so the unit cancels in the ratio.
BENCHMARK(BM_ApiTextRead)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DirectTextRead)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // A benchmark never writes the host's system log.
  vorne::log::setDestinationForTesting("");
  try {
    // Helpers start before the benchmarks run, which keeps their start-up out of the timings.
    for (int i = 0; i < kHelpers; ++i) {
      helpers().push_back(std::make_unique<valdrin::testing::MemoryHelperProcess>(
          std::vector<std::string>{"marker", "VALDRIN-BENCH-MARKER"}));
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "memory_text_read_bench: %s\n", error.what());
    helpers().clear();
    return 1;
  }
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  helpers().clear();
  if (apiSeconds > 0 && directSeconds > 0) {
    // 12 ms against 10 ms prints 1.20x; above 1 the API is slower.
    std::printf("process-memory API / maps + process_vm_readv, __TEXT of %d processes: %.2fx\n",
                kHelpers, apiSeconds / directSeconds);
  }
  benchmark::Shutdown();
  return 0;
}
