#include "bench/common/ratio_reporter.h"

#include <algorithm>

namespace valdrin::bench {

void RatioReporter::ReportRuns(const std::vector<Run>& runs) {
  for (const auto& run : runs) {
    const auto name = run.benchmark_name();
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

}  // namespace valdrin::bench
