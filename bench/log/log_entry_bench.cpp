// What one log entry costs the calling thread: an entry that is dropped, an
// entry that is recorded, and the signpost pair the file API writes for every
// file it hashes. The goals (printed after the runs): a dropped entry costs
// nearly nothing (below 100 ns), a recorded entry or signpost at most about
// 1.5 µs. The raw `write` of a line of the same size is measured beside them
// for scale. Entries are recorded in a temporary folder, through the same
// path the system log takes.

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include <benchmark/benchmark.h>

#include "platform/log/log.h"

namespace {

using vorne::log::Log;

// A typical line of the file API: a path and a short verdict.
const std::string kMessage = "Path[/Users/ann/Library/Application Support/Example/cache/item-0042.bin] hashed";

std::string makeFolder() {
  char pattern[] = "/tmp/log-bench.XXXXXX";
  if (!::mkdtemp(pattern)) std::abort();
  return pattern;
}

const std::string& folder() {
  static const std::string path = makeFolder();
  return path;
}

void BM_DroppedEntry(benchmark::State& state) {
  vorne::log::setDestinationForTesting(std::string());
  const Log log("com.orvel.ValdrinFramework.PluginAPI", "FileAPI");
  for (auto _ : state) log.write(vorne::log::Type::Info, kMessage);
}

void BM_RecordedEntry(benchmark::State& state) {
  if (state.thread_index() == 0) vorne::log::setDestinationForTesting(folder() + "/system.log");
  const Log log("com.orvel.ValdrinFramework.PluginAPI", "FileAPI");
  for (auto _ : state) log.write(vorne::log::Type::Info, kMessage);
}

void BM_RecordedSignpost(benchmark::State& state) {
  vorne::log::setDestinationForTesting(folder() + "/system.log");
  const Log log("com.orvel.ValdrinFramework.PluginAPI", "FileAPI");
  for (auto _ : state) {
    log.signpost(vorne::log::SignpostKind::Begin, "Getting content", vorne::log::kExclusiveSignpostId,
                 "enableTelemetry=YES");
  }
}

// For scale: one plain `write` of a line as long as a recorded entry.
void BM_PlainWriteOfALine(benchmark::State& state) {
  const std::string path = folder() + "/plain.log";
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  const std::string line(260, 'x');
  for (auto _ : state) benchmark::DoNotOptimize(::write(fd, line.data(), line.size()));
  ::close(fd);
  ::unlink(path.c_str());
}

std::map<std::string, double> nanosPerEntry;

class GoalReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) nanosPerEntry[run.benchmark_name()] = run.GetAdjustedCPUTime();
    ConsoleReporter::ReportRuns(runs);
  }
};

void printGoal(const char* name, const std::string& run, double goalNanos) {
  const auto found = nanosPerEntry.find(run);
  if (found == nanosPerEntry.end()) return;
  std::printf("%-28s %8.0f ns per entry (goal: at most %.0f ns) %s\n", name, found->second, goalNanos,
              found->second <= goalNanos ? "met" : "MISSED");
}

}  // namespace

BENCHMARK(BM_DroppedEntry);
BENCHMARK(BM_RecordedEntry)->Threads(1)->Threads(4);
BENCHMARK(BM_RecordedSignpost);
BENCHMARK(BM_PlainWriteOfALine);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  GoalReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  printGoal("dropped entry", "BM_DroppedEntry", 100);
  printGoal("recorded entry", "BM_RecordedEntry/threads:1", 1500);
  printGoal("recorded entry, 4 threads", "BM_RecordedEntry/threads:4", 1500);
  printGoal("recorded signpost", "BM_RecordedSignpost", 1500);
  std::filesystem::remove_all(folder());
  benchmark::Shutdown();
  return 0;
}
