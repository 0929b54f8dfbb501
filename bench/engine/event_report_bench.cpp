// The cost of an event report on a folder of 10,000 files (100 folders of
// 100 files of 4 KiB; every entry described, every file hashed through the
// descriptor it was examined by) against a plain walk that stats and hashes
// the same files. The sides alternate over rounds; the ratio of their median
// times is printed, and the run fails if the two sides disagree on how many
// items they saw. The files are plain data, so no signature is read.
//
// The folder is written in a private temporary folder, removed when the run
// ends however it ends (bench/common/scratch_folder.h).

#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/common/ratio_reporter.h"
#include "bench/common/scratch_folder.h"
#include "engine/core/reports/event_report.h"
#include "engine/utilities/hashes/hashes.h"

namespace {

constexpr int kFolders = 100;
constexpr int kFilesPerFolder = 100;
constexpr int kRounds = 5;

std::string& reportedFolder() {
  static std::string folder;
  return folder;
}

void writeFiles() {
  std::string content(4096, 'x');
  for (int folder = 0; folder < kFolders; ++folder) {
    const std::string path = reportedFolder() + "/folder" + std::to_string(folder);
    std::filesystem::create_directories(path);
    for (int file = 0; file < kFilesPerFolder; ++file) {
      content[0] = static_cast<char>('a' + file % 26);
      std::ofstream(path + "/file" + std::to_string(file) + ".dat", std::ios::binary) << content;
    }
  }
}

std::size_t report() {
  const auto made =
      valdrin::engine::ZNKEventReport::makeReport(reportedFolder(), "detection", "detected", "UVQ.Bench.A");
  return made ? made->files().size() : 0;
}

// The plain side: the folder and everything below it stat'ed, each regular
// file hashed by its path.
std::size_t plainStatAndHash() {
  std::size_t items = 1;
  struct stat status {};
  ::stat(reportedFolder().c_str(), &status);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(reportedFolder())) {
    if (::lstat(entry.path().c_str(), &status) != 0) continue;
    ++items;
    if (S_ISREG(status.st_mode)) benchmark::DoNotOptimize(valdrin::engine::sha256Hex(vorne::FileURL(entry.path().string())));
  }
  return items;
}

int runMeasurements(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  writeFiles();  // not part of any measurement
  const auto expected = plainStatAndHash();
  const auto described = report();
  std::printf("items described: %zu (plain walk: %zu)\n", described, expected);
  if (described != expected || described == 0) {
    std::fprintf(stderr, "the two sides disagree\n");
    return 1;
  }
  const auto seconds = valdrin::bench::runAlternatingRounds({"plain_stat_hash", plainStatAndHash},
                                                            {"event_report", report}, kRounds, 3);
  if (seconds.plain > 0 && seconds.measured > 0) {
    std::printf("event report / plain stat and hash of %d files, median of %d rounds: %.2f times the plain time\n",
                kFolders * kFilesPerFolder, kRounds, seconds.measured / seconds.plain);
  }
  benchmark::Shutdown();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return valdrin::bench::runInScratchFolder("engine-event-report-bench", [argc, argv](const std::string& folder) {
    reportedFolder() = folder + "/Evil";
    return runMeasurements(argc, argv);
  });
}
