// The inherited primary check of a family with 50 static entries on a clean
// machine (nothing listed exists: the common case, run for every family of
// every run) against a plain stat() loop over the same expanded paths. The
// sides alternate over rounds; the ratio of their median times is printed.
//
// Half the entries begin with "~" (the run's user's home), half lie in a
// private temporary folder removed when the run ends (bench/common/scratch_folder.h).

#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/common/ratio_reporter.h"
#include "bench/common/scratch_folder.h"
#include "engine/core/family/malware_family.h"
#include "engine/utilities/paths/path_text.h"

namespace {

constexpr int kEntries = 50;
constexpr int kRounds = 5;

struct Fixture {
  std::unique_ptr<valdrin::engine::FileAndAgentFamily> family;
  std::vector<std::string> expanded;
};

Fixture& fixture() {
  static Fixture instance;
  return instance;
}

void makeFamily(const std::string& folder) {
  const bool isRoot = ::geteuid() == 0;
  auto family = std::make_unique<valdrin::engine::FileAndAgentFamily>(isRoot);
  family->setFamilyName("UVQ.Bench.A");
  for (int entry = 0; entry < kEntries; ++entry) {
    const std::string name = "com.bench.family" + std::to_string(entry);
    const std::string path = entry % 2 == 0 ? "~/Library/LaunchAgents/" + name + ".plist"
                                            : folder + "/Library/Application Support/" + name;
    auto& list = entry % 5 == 0 ? family->agentList() : family->fileList();
    list.emplace_back(path, isRoot);
    fixture().expanded.push_back(valdrin::engine::tildeExpanded(path));
  }
  fixture().family = std::move(family);
}

std::size_t primaryCheck() { return fixture().family->primaryCheck().size(); }

std::size_t plainStatLoop() {
  std::size_t found = 0;
  struct stat status {};
  for (const auto& path : fixture().expanded) found += ::stat(path.c_str(), &status) == 0 ? 1 : 0;
  return found;
}

int runMeasurements(int argc, char** argv, const std::string& folder) {
  benchmark::Initialize(&argc, argv);
  makeFamily(folder);
  if (primaryCheck() != 0 || plainStatLoop() != 0) {
    std::fprintf(stderr, "the machine is not clean: a listed path exists\n");
    return 1;
  }
  const auto seconds = valdrin::bench::runAlternatingRounds({"plain_stat_loop", plainStatLoop},
                                                            {"family_primary_check", primaryCheck}, kRounds, 1000);
  if (seconds.plain > 0 && seconds.measured > 0) {
    std::printf("inherited primary check / plain stat loop over %d static entries, median of %d rounds: "
                "%.2f times the plain time\n",
                kEntries, kRounds, seconds.measured / seconds.plain);
  }
  benchmark::Shutdown();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return valdrin::bench::runInScratchFolder("engine-family-check-bench", [argc, argv](const std::string& folder) {
    return runMeasurements(argc, argv, folder);
  });
}
