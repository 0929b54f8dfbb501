// Listing 1,000 loaded jobs through the job API (one Qrel call to servio's
// job table, then a job object per record) against reading the same 1,000
// job plists from disk and parsing them; the ratio is printed at the end.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "framework/files/path/path_api.h"
#include "framework/system/process/process_api.h"
#include "framework/system/servio/servio_api.h"
#include "platform/log/log.h"
#include "platform/qrel/listener.h"
#include "platform/qrel/testing/test_support.h"
#include "platform/servio/servio_client.h"
#include "platform/servio/servio_export.h"
#include "platform/servio/supervisor.h"
#include "platform/values/plist_io.h"

namespace {

constexpr int kJobs = 1000;

// Set once by main before a benchmark runs; the plists, the overrides path and the log all lie
// under it, and main removes the whole tree at the end.
std::string folder;

// Both sides get their jobs from here, as a file on disk or as a loaded job, so they handle equal
// content. Number 7 gives the label com.bench.job7 and the arguments /bin/true --number 7.
vorne::Dictionary jobNumber(int number) {
  return {{"Label", vorne::Value("com.bench.job" + std::to_string(number))},
          {"ProgramArguments", vorne::Value(vorne::Array{vorne::Value("/bin/true"), vorne::Value("--number"),
                                                         vorne::Value(std::to_string(number))})},
          {"EnvironmentVariables", vorne::Value(vorne::Dictionary{{"BENCH", vorne::Value("1")}})}};
}

void BM_ReadPlistsDirectly(benchmark::State& state) {
  for (auto _ : state) {
    int labels = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder + "/jobs")) {
      std::ifstream file(entry.path(), std::ios::binary);
      // The extra parentheses around the first iterator keep this from being parsed as a function
      // declaration.
      const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
      const auto plist = vorne::readPropertyList(bytes);
      if (plist.find("Label")) ++labels;
    }
    if (labels != kJobs) state.SkipWithError("not every plist was read");
  }
}
BENCHMARK(BM_ReadPlistsDirectly)->UseRealTime()->Unit(benchmark::kMillisecond);

// The library may call this function several times while it settles the iteration count, so each
// call builds its own namespaces, job table and listener. That work stays outside the timed loop.
void BM_ListLoadedJobsThroughAPI(benchmark::State& state) {
  vorne::qrel::testing::TemporaryNamespaces namespaces;
  // Listener and client share this configuration, so the client's calls reach this listener and
  // not a service under the machine's own names.
  const vorne::qrel::Configuration configuration{namespaces.roots(), nullptr};
  vorne::servio::Supervisor::Options options;
  options.overridesPath = folder + "/db/overrides.plist";
  vorne::servio::Supervisor supervisor(options);
  for (int number = 0; number < kJobs; ++number) {
    const auto path = folder + "/jobs/" + std::to_string(number) + ".plist";
    supervisor.load(vorne::servio::kSystemDomain, path, vorne::Value(jobNumber(number)));
  }
  auto exported = vorne::servio::makeServioExport(supervisor);
  auto listener = vorne::qrel::Listener::forService(vorne::servio::kServiceName, configuration);
  listener->setDelegate(exported);
  listener->resume();
  valdrin::ValdrinPluginServioAPI api(valdrin::VDServioLinks{
      std::make_shared<valdrin::ValdrinPluginAPIPath>(), std::make_shared<valdrin::ValdrinPluginProcessAPI>(),
      std::make_shared<vorne::servio::ServioClient>(configuration, 0)});
  for (auto _ : state) {
    const auto jobs = api.getLoadedDaemons();
    if (jobs.size() != kJobs) state.SkipWithError("not every job was listed");
  }
  // Ends the service while the supervisor behind it and the temporary namespaces still exist.
  listener->invalidate();
}
BENCHMARK(BM_ListLoadedJobsThroughAPI)->UseRealTime()->Unit(benchmark::kMillisecond);

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      // Aggregate rows are left out. Repetitions share one run name, so the last one's time per
      // iteration is kept.
      if (run.run_type == Run::RT_Iteration) times[run.run_name.str()] = run.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
  // mkdtemp writes the final name over the X's, so this must be a writable array.
  char scratch[] = "/tmp/servio-bench-XXXXXX";
  if (::mkdtemp(scratch) == nullptr) return 1;
  folder = scratch;
  // Benchmarks must not write the machine's log.
  vorne::log::setDestinationForTesting(folder + "/system.log");
  // An ofstream creates no folders, so this one has to exist before the plists are written.
  std::filesystem::create_directories(folder + "/jobs");
  for (int number = 0; number < kJobs; ++number) {
    std::ofstream(folder + "/jobs/" + std::to_string(number) + ".plist")
        << vorne::writeXmlPropertyList(vorne::Value(jobNumber(number)));
  }
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // UseRealTime appends "/real_time" to the name; without that suffix the lookup finds nothing.
  const auto api = reporter.times.find("BM_ListLoadedJobsThroughAPI/real_time");
  const auto direct = reporter.times.find("BM_ReadPlistsDirectly/real_time");
  // A filter on the command line can leave out either side, and then no ratio is printed. Both
  // times are in milliseconds, so 6 against 4 prints 1.50x.
  if (api != reporter.times.end() && direct != reporter.times.end() && direct->second > 0) {
    std::printf("listing %d loaded jobs through the API / reading their plists directly = %.2fx\n", kJobs,
                api->second / direct->second);
  }
  std::filesystem::remove_all(folder);
  benchmark::Shutdown();
  return 0;
}
