// Listing every process with its name, executable path and arguments through
// the process API, against `ps -eo pid,comm,args` doing the same in the same
// run. The ratio is printed; the API should be the faster.

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "framework/system/process/file_entries.h"
#include "framework/system/process/process_api.h"
#include "framework/system/process/testing/recording_file_entries.h"
#include "platform/log/log.h"

extern char** environ;

namespace {

double apiSeconds = 0;
double psSeconds = 0;

void BM_ProcessApiListing(benchmark::State& state) {
  valdrin::installProcessFileEntries(std::make_shared<valdrin::testing::RecordingFileEntries>());
  valdrin::ValdrinPluginProcessAPI api;
  std::size_t listed = 0;
  for (auto _ : state) {
    listed = 0;
    for (const auto& process : api.getAllProcesses(false)) {
      // As ps does, show what can be read and go on.
      try {
        benchmark::DoNotOptimize(process->getName());
      } catch (const std::exception&) {
      }
      try {
        benchmark::DoNotOptimize(process->getExecutable());
      } catch (const std::exception&) {
      }
      try {
        benchmark::DoNotOptimize(process->getArguments());
      } catch (const std::exception&) {
      }
      ++listed;
    }
  }
  state.counters["processes"] = static_cast<double>(listed);
}

void BM_PsListing(benchmark::State& state) {
  char ps[] = "ps";
  char options[] = "-eo";
  char columns[] = "pid,comm,args";
  char* argv[] = {ps, options, columns, nullptr};
  std::string output;
  for (auto _ : state) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) {
      state.SkipWithError("pipe");
      break;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    pid_t pid = 0;
    const int spawned = ::posix_spawnp(&pid, "ps", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (spawned != 0) {
      ::close(pipeFds[0]);
      state.SkipWithError("ps could not be started");
      break;
    }
    output.clear();
    char chunk[65536];
    for (ssize_t got; (got = ::read(pipeFds[0], chunk, sizeof chunk)) > 0;) output.append(chunk, static_cast<std::size_t>(got));
    ::close(pipeFds[0]);
    ::waitpid(pid, nullptr, 0);
    benchmark::DoNotOptimize(output);
  }
}

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_name.function_name == "BM_ProcessApiListing") apiSeconds = run.GetAdjustedRealTime();
      if (run.run_name.function_name == "BM_PsListing") psSeconds = run.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

BENCHMARK(BM_ProcessApiListing)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PsListing)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // The listing logs every environment entry; a benchmark never writes the
  // host's system log, and what the log stand-in costs per entry is not the
  // process API's cost.
  vorne::log::setDestinationForTesting("");
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  if (apiSeconds > 0 && psSeconds > 0) {
    std::printf("process API listing / ps -eo pid,comm,args: %.2fx (goal: below 1.0x, faster than ps)\n",
                apiSeconds / psSeconds);
  }
  benchmark::Shutdown();
  return 0;
}
