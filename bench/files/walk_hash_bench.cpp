// Walking a tree of 20,000 small files and hashing every one: through the
// file API (full walk, typed entries, streaming SHA-256) against a plain C
// walk (nftw, open, read, OpenSSL), in the same run. The ratio of their
// speeds is printed; the file API should keep at least 0.8 of the plain walk.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <ftw.h>
#include <openssl/evp.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "framework/files/path/path_api.h"
#include "framework/files/path/path_protocols.h"
#include "platform/log/testing.h"

namespace {

constexpr int kFolders = 100;
constexpr int kFilesPerFolder = 200;

struct Tree {
  std::filesystem::path root;
  Tree() {
    char pattern[] = "/tmp/files-bench-XXXXXX";
    root = ::mkdtemp(pattern);
    std::mt19937 random(7);
    std::string content;
    for (int folder = 0; folder < kFolders; ++folder) {
      const auto dir = root / ("folder" + std::to_string(folder));
      std::filesystem::create_directory(dir);
      for (int file = 0; file < kFilesPerFolder; ++file) {
        content.resize(64 + random() % 2048);
        for (char& c : content) c = static_cast<char>(random());
        std::ofstream(dir / ("file" + std::to_string(file)), std::ios::binary) << content;
      }
    }
  }
  ~Tree() { std::filesystem::remove_all(root); }
};

Tree& tree() {
  static Tree instance;
  return instance;
}

std::size_t plainHashed = 0;

int hashOne(const char* path, const struct stat* info, int type, FTW*) {
  if (type != FTW_F || !S_ISREG(info->st_mode)) return 0;
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  EVP_DigestInit_ex(context, EVP_sha256(), nullptr);
  unsigned char buffer[65536];
  ssize_t got;
  while ((got = ::read(fd, buffer, sizeof buffer)) > 0) EVP_DigestUpdate(context, buffer, static_cast<std::size_t>(got));
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(context, digest, &length);
  EVP_MD_CTX_free(context);
  ::close(fd);
  ++plainHashed;
  return 0;
}

void BM_PlainWalkAndHash(benchmark::State& state) {
  const auto root = tree().root.string();
  for (auto _ : state) {
    plainHashed = 0;
    ::nftw(root.c_str(), hashOne, 64, FTW_PHYS);
    benchmark::DoNotOptimize(plainHashed);
  }
  state.counters["files"] = static_cast<double>(plainHashed);
}

void BM_FileAPIWalkAndHash(benchmark::State& state) {
  valdrin::ValdrinPluginAPIPath api;
  std::size_t hashed = 0;
  for (auto _ : state) {
    hashed = 0;
    for (const auto& entry : api.getEntry(tree().root.string())->asDirectory()->getChildren(0, true)) {
      if (auto file = std::dynamic_pointer_cast<valdrin::VDPluginFileProtocol>(entry)) {
        benchmark::DoNotOptimize(file->getSHA256());
        ++hashed;
      }
    }
  }
  state.counters["files"] = static_cast<double>(hashed);
}

double plainSeconds = 0;
double apiSeconds = 0;

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      const double seconds = run.real_accumulated_time / static_cast<double>(run.iterations);
      if (run.benchmark_name().starts_with("BM_PlainWalkAndHash")) plainSeconds = seconds;
      if (run.benchmark_name().starts_with("BM_FileAPIWalkAndHash")) apiSeconds = seconds;
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

BENCHMARK(BM_PlainWalkAndHash)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FileAPIWalkAndHash)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // The file API's signposts go to a private file that is removed at the
  // end: a benchmark run never writes the machine's log.
  vorne::log::testing::CapturedLog log;
  tree();  // making the files is not part of either measurement
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  if (plainSeconds > 0 && apiSeconds > 0) {
    std::printf("file API / plain walk and hash of %d files: %.2f of the plain speed (goal: at least 0.80)\n",
                kFolders * kFilesPerFolder, plainSeconds / apiSeconds);
  }
  benchmark::Shutdown();
  return 0;
}
