// Walking a tree of 20,000 small files and hashing every one: through the
// file API (the streamed depth walk, typed entries, streaming SHA-256, its
// signposts recorded) against a plain C walk (nftw, open, read, OpenSSL), in
// the same run. The sides alternate over rounds; the ratio of their median
// speeds is printed next to its goal (the file API keeps at least 0.8 of the
// plain walk's speed). Then each side walks and hashes 20,000 and 100,000
// files once in a child process of its own, and the children's peak resident
// memory is printed: the streamed walk keeps no list, so its memory stays
// flat as the tree grows.
//
// Everything is made in one private temporary folder (the trees and the
// captured log). The program runs the measurements in a child and removes
// the folder when that child ends, also when the run is ended by SIGINT,
// SIGTERM or SIGHUP.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <ftw.h>
#include <openssl/evp.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "bench/common/ratio_reporter.h"
#include "bench/common/scratch_folder.h"
#include "framework/files/path/path_api.h"
#include "framework/files/path/plugin_directory.h"
#include "platform/log/testing.h"

namespace {

constexpr int kFilesPerFolder = 200;
constexpr int kTimedFolders = 100;   // 20,000 files, timed
constexpr int kLargeFolders = 500;   // 100,000 files, memory only
constexpr int kRounds = 5;
constexpr double kGoalRatio = 0.8;
constexpr const char* kSignpostName = "Calculating SHA256 hash";

std::string& workFolder() {
  static std::string folder;
  return folder;
}

// "<work>/tree/timed" holds the first 100 folders, "<work>/tree/rest" the
// other 400: the timed tree is the first one, the whole "tree" the large one.
std::string timedTree() { return workFolder() + "/tree/timed"; }
std::string largeTree() { return workFolder() + "/tree"; }

void makeTrees() {
  std::mt19937 random(7);
  std::string content;
  for (int folder = 0; folder < kLargeFolders; ++folder) {
    const auto dir = (folder < kTimedFolders ? timedTree() : largeTree() + "/rest") + "/folder" + std::to_string(folder);
    std::filesystem::create_directories(dir);
    for (int file = 0; file < kFilesPerFolder; ++file) {
      content.resize(64 + random() % 2048);
      for (char& c : content) c = static_cast<char>(random());
      std::ofstream(dir + "/file" + std::to_string(file), std::ios::binary) << content;
    }
  }
}

// The plain side: nftw without following links, open, read, OpenSSL.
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

std::size_t plainWalkAndHash(const std::string& root) {
  plainHashed = 0;
  ::nftw(root.c_str(), hashOne, 64, FTW_PHYS);
  return plainHashed;
}

// The file API side: the streamed depth walk without a depth limit; every
// file entry is hashed as it comes.
std::size_t apiWalkAndHash(const std::string& root) {
  valdrin::ValdrinPluginAPIPath api;
  const auto directory = std::dynamic_pointer_cast<valdrin::VDPluginDirectory>(api.getEntry(root));
  if (!directory) return 0;
  std::size_t hashed = 0;
  directory->streamChildren(directory->getURL(), std::numeric_limits<std::int64_t>::max(), 0,
                            [&hashed](std::shared_ptr<valdrin::VDPluginPathProtocol> entry) {
                              if (auto file = std::dynamic_pointer_cast<valdrin::VDPluginFileProtocol>(entry)) {
                                benchmark::DoNotOptimize(file->getSHA256());
                                ++hashed;
                              }
                            });
  return hashed;
}

void timedSide(benchmark::State& state, std::size_t (*side)(const std::string&)) {
  std::size_t hashed = 0;
  for (auto _ : state) hashed = side(timedTree());
  state.counters["files"] = static_cast<double>(hashed);
}

// Peak resident memory, in KiB, of a child that runs `work` once.
long peakKiB(const std::function<void()>& work) {
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    work();
    ::_exit(0);
  }
  int status = 0;
  struct rusage usage {};
  if (pid < 0 || ::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return usage.ru_maxrss;
}

std::string megabytes(long kib) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(kib) * 1024 / 1e6);
  return kib < 0 ? std::string("failed") : std::string(text);
}

// The file API's signposts must be recorded during the timed walks: one
// interval per hashed file in the captured log.
bool signpostsAreRecorded(const vorne::log::testing::CapturedLog& log) {
  const std::string folder = timedTree() + "/folder0";
  const auto hashed = apiWalkAndHash(folder);
  std::size_t begins = 0;
  std::size_t ends = 0;
  for (const auto& entry : log.entries()) {
    if (entry.signpostName != kSignpostName) continue;
    if (entry.signpost == vorne::log::SignpostKind::Begin) ++begins;
    if (entry.signpost == vorne::log::SignpostKind::End) ++ends;
  }
  std::printf("signposts recorded while hashing %zu files: %zu begins, %zu ends\n", hashed, begins, ends);
  return hashed == kFilesPerFolder && begins == hashed && ends == hashed;
}

int runMeasurements(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  vorne::log::testing::CapturedLog log;  // made in the work folder (TMPDIR)
  makeTrees();  // not part of any measurement
  if (!signpostsAreRecorded(log)) {
    std::fprintf(stderr, "the file API's signposts are not recorded\n");
    return 1;
  }

  for (int round = 0; round < kRounds; ++round) {
    // Each round starts with another side, so a change of load meets both.
    const bool plainFirst = round % 2 == 0;
    for (int turn = 0; turn < 2; ++turn) {
      const bool plain = (turn == 0) == plainFirst;
      const std::string name = std::string(plain ? "plain_nftw_openssl" : "file_api_streamed") + "/round:" +
                               std::to_string(round);
      benchmark::RegisterBenchmark(name.c_str(), timedSide, plain ? plainWalkAndHash : apiWalkAndHash)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime()
          ->Iterations(3);
    }
  }
  valdrin::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double plainSeconds = reporter.medianSeconds("plain_nftw_openssl");
  const double apiSeconds = reporter.medianSeconds("file_api_streamed");
  if (plainSeconds > 0 && apiSeconds > 0) {
    std::printf("file API / plain walk and hash of %d files, median of %d rounds: %.2f of the plain speed "
                "(goal: at least %.2f)\n",
                kTimedFolders * kFilesPerFolder, kRounds, plainSeconds / apiSeconds, kGoalRatio);
  }

  const long idle = peakKiB([] {});
  std::printf("peak resident memory of a child (one walk and hash each; an idle child: %s)\n", megabytes(idle).c_str());
  for (const auto& [files, root] : {std::pair{kTimedFolders * kFilesPerFolder, timedTree()},
                                    std::pair{kLargeFolders * kFilesPerFolder, largeTree()}}) {
    const long api = peakKiB([root = root] { apiWalkAndHash(root); });
    const long plain = peakKiB([root = root] { plainWalkAndHash(root); });
    std::printf("  %7d files: file API %s, plain %s\n", files, megabytes(api).c_str(), megabytes(plain).c_str());
  }
  benchmark::Shutdown();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return valdrin::bench::runInScratchFolder("files-walk-bench", [argc, argv](const std::string& folder) {
    workFolder() = folder;
    return runMeasurements(argc, argv);
  });
}
