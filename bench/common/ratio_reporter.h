#pragma once
// For benchmarks that time two sides in alternating rounds: the console
// report, plus each round's seconds per iteration kept by side (a run's name
// up to its first '/', so "plain/round:3" counts for "plain"), and their
// median, which a loaded machine moves less than a mean.

#include <cstddef>
#include <functional>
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

// One side of a comparison: its run name and one pass of its work, which
// answers how many items it saw (shown as the counter "items").
struct Side {
  std::string name;
  std::function<std::size_t()> pass;
};

struct MedianSeconds {
  double plain = 0;
  double measured = 0;
};

// Registers `rounds` rounds of both sides, the plain one first in even
// rounds, each side timed over `iterations` passes in real milliseconds;
// runs every registered benchmark and answers each side's median seconds.
MedianSeconds runAlternatingRounds(const Side& plain, const Side& measured, int rounds, int iterations);

}  // namespace valdrin::bench
