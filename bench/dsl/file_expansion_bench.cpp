// Twenty file declarations searching one tree of 20,000 files, expanded
// (one shared walk) and assessed (each record's size condition), against a
// plain walk (nftw, the same ICU expressions compiled once, lstat for the
// same size bound) in the same run. The sides alternate over rounds; the
// ratio of their median speeds is printed, and the run fails if the two
// sides disagree on what they found.
//
// The tree is made in a private temporary folder, removed when the run ends
// however it ends (bench/common/scratch_folder.h).

#include <benchmark/benchmark.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/common/ratio_reporter.h"
#include "bench/common/scratch_folder.h"
#include "dsl/conditions/file_conditions.h"
#include "dsl/files/file_declaration.h"
#include "framework/files/path/path_api.h"

namespace {

constexpr int kFolders = 100;
constexpr int kFilesPerFolder = 200;  // 20,000 files
constexpr int kDeclarations = 20;
constexpr std::int64_t kSizeBound = 1024;
constexpr int kRounds = 5;

std::string& treeRoot() {
  static std::string root;
  return root;
}

// One of twenty suffixes per file, so each declaration finds about 1,000
// files; sizes between 64 and 2,047 bytes, so the bound keeps about half.
void makeTree() {
  std::mt19937 random(11);
  for (int folder = 0; folder < kFolders; ++folder) {
    const auto dir = treeRoot() + "/folder" + std::to_string(folder);
    std::filesystem::create_directories(dir);
    for (int file = 0; file < kFilesPerFolder; ++file) {
      const std::string content(64 + random() % 1984, 'x');
      std::ofstream(dir + "/file" + std::to_string(file) + ".s" + std::to_string(file % kDeclarations),
                    std::ios::binary)
          << content;
    }
  }
}

std::string expressionOf(int declaration) { return "\\.s" + std::to_string(declaration) + "$"; }

// The language's side: the block's declarations expanded together, one
// record per path found, each record's conditions assessed.
std::size_t expandAndAssess() {
  using namespace valdrin::dsl;
  valdrin::ValdrinPluginAPIPath fileAPI;
  std::vector<File> declared;
  for (int declaration = 0; declaration < kDeclarations; ++declaration) {
    declared.push_back(
        File(FileSearch{.searchDir = treeRoot(), .regexps = {expressionOf(declaration)}}, MaxFileSize(kSizeBound)));
  }
  std::size_t matched = 0;
  for (const auto& file : File::expand(std::move(declared), fileAPI)) {
    for (const auto& record : file.asRemediations()) {
      const auto& remediation = *record.as<FileRemediation>();
      if (allHold(remediation.conditions, remediation.filepath)) ++matched;
    }
  }
  return matched;
}

// The plain side.
std::vector<std::unique_ptr<icu::RegexMatcher>>& plainMatchers() {
  static std::vector<std::unique_ptr<icu::RegexMatcher>> matchers;
  return matchers;
}
std::size_t plainMatched = 0;

int checkOne(const char* path, const struct stat* info, int, FTW* position) {
  if (position->level == 0) return 0;
  const auto text = icu::UnicodeString::fromUTF8(path);
  for (auto& matcher : plainMatchers()) {
    UErrorCode status = U_ZERO_ERROR;
    matcher->reset(text);
    if (!matcher->find(0, status)) continue;
    if (S_ISREG(info->st_mode) && info->st_size <= kSizeBound) ++plainMatched;
  }
  return 0;
}

std::size_t plainWalkAndCheck() {
  plainMatched = 0;
  ::nftw(treeRoot().c_str(), checkOne, 64, FTW_PHYS);
  return plainMatched;
}

void timedSide(benchmark::State& state, std::size_t (*side)()) {
  std::size_t matched = 0;
  for (auto _ : state) matched = side();
  state.counters["matched"] = static_cast<double>(matched);
}

int runMeasurements(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  makeTree();  // not part of any measurement
  for (int declaration = 0; declaration < kDeclarations; ++declaration) {
    UErrorCode status = U_ZERO_ERROR;
    plainMatchers().push_back(
        std::make_unique<icu::RegexMatcher>(icu::UnicodeString::fromUTF8(expressionOf(declaration)), 0, status));
    if (U_FAILURE(status)) return 1;
  }
  const auto expected = plainWalkAndCheck();
  const auto found = expandAndAssess();
  std::printf("records that hold: %zu (plain walk: %zu)\n", found, expected);
  if (found != expected || found == 0) {
    std::fprintf(stderr, "the two sides disagree\n");
    return 1;
  }

  for (int round = 0; round < kRounds; ++round) {
    const bool plainFirst = round % 2 == 0;
    for (int turn = 0; turn < 2; ++turn) {
      const bool plain = (turn == 0) == plainFirst;
      const std::string name =
          std::string(plain ? "plain_nftw_icu" : "file_expand_assess") + "/round:" + std::to_string(round);
      benchmark::RegisterBenchmark(name.c_str(), timedSide, plain ? plainWalkAndCheck : expandAndAssess)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime()
          ->Iterations(3);
    }
  }
  valdrin::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double plainSeconds = reporter.medianSeconds("plain_nftw_icu");
  const double expandSeconds = reporter.medianSeconds("file_expand_assess");
  if (plainSeconds > 0 && expandSeconds > 0) {
    std::printf("expansion and assessment / plain walk of %d declarations over %d files, median of %d rounds: "
                "%.2f of the plain speed\n",
                kDeclarations, kFolders * kFilesPerFolder, kRounds, plainSeconds / expandSeconds);
  }
  benchmark::Shutdown();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return valdrin::bench::runInScratchFolder("dsl-file-expansion-bench", [argc, argv](const std::string& folder) {
    treeRoot() = folder + "/tree";
    return runMeasurements(argc, argv);
  });
}
