#pragma once
// For benchmarks that time two sides in alternating rounds: the console
// report, plus each round's seconds per iteration kept by side (a run's name
// up to its first '/', so "plain/round:3" counts for "plain"), and their
// median, which a loaded machine moves less than a mean.

#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

namespace valdrin::bench {

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override;

  // The median of the side's rounds; 0 when it has none.
  double medianSeconds(const std::string& side) const;

 private:
  std::map<std::string, std::vector<double>> roundSeconds_;
};

// The middle value (the upper one of an even count); 0 for none.
double median(std::vector<double> values);

}  // namespace valdrin::bench
