/*
 * Times two workloads in alternating rounds and reduces each to one median. Each round registers
 * one benchmark per side, and the reporter given to the library files every run's time under the
 * part of its name before the first slash, where the median lookup finds it again. A side's own
 * name must therefore hold no slash.
 */
#include "bench/common/ratio_reporter.h"

#include <algorithm>

namespace valdrin::bench {

void RatioReporter::ReportRuns(const std::vector<Run>& runs) {
  for (const auto& run : runs) {
    const auto name = run.benchmark_name();
    // The accumulated time is in seconds whatever unit is displayed: 0.6 s over 3 iterations is
    // kept as 0.2.
    roundSeconds_[name.substr(0, name.find('/'))].push_back(run.real_accumulated_time /
                                                            static_cast<double>(run.iterations));
  }
  ConsoleReporter::ReportRuns(runs);
}

double RatioReporter::medianSeconds(const std::string& side) const {
  const auto found = roundSeconds_.find(side);
  return found == roundSeconds_.end() ? 0 : median(found->second);
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

MedianSeconds runAlternatingRounds(const Side& plain, const Side& measured, int rounds, int iterations) {
  for (int round = 0; round < rounds; ++round) {
    const bool plainFirst = round % 2 == 0;
    for (const Side* side : {plainFirst ? &plain : &measured, plainFirst ? &measured : &plain}) {
      const std::string name = side->name + "/round:" + std::to_string(round);
      // The pass is copied into the lambda because the registration outlives this call.
      benchmark::RegisterBenchmark(name.c_str(),
                                   [pass = side->pass](benchmark::State& state) {
                                     std::size_t items = 0;
                                     for (auto _ : state) items = pass();
                                     state.counters["items"] = static_cast<double>(items);
                                   })
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime()
          ->Iterations(iterations);
    }
  }
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  return {reporter.medianSeconds(plain.name), reporter.medianSeconds(measured.name)};
}

}  // namespace valdrin::bench
