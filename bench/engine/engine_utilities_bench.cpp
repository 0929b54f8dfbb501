// The engine's file questions against the plainest way to get the same
// answer, each in the same process over the same files:
// - the SHA-256 of a 1 GB file (read in 256 KiB chunks, each dropped from the
//   page cache, so read from disk) against OpenSSL's digest of the file read
//   the same way through the cache;
// - fileContainsAll with 20 patterns over 10,000 small files against a loop
//   that reads each file and calls memmem for each pattern;
// - isOrvelSigned of 200 maker-signed files, asked first (a full check of
//   each) and again (answered from the verdict memory), against one SHA-256
//   of the same files.
// The sides alternate over rounds, and the ratios of their medians are printed
// at the end. The files live in a scratch folder in the temporary folder (it
// must be on disk for dropping pages from the cache to mean something),
// removed however the run ends.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "engine/utilities/codesig/orvel_signed.h"
#include "engine/utilities/codesig/signature_memory.h"
#include "engine/utilities/hashes/hashes.h"
#include "engine/utilities/matching/byte_patterns.h"
#include "bench/common/ratio_reporter.h"
#include "bench/common/scratch_folder.h"
#include "platform/codesign/codesign.h"

namespace {

using namespace valdrin::engine;
using valdrin::PluginSignatureVerifier;

const std::filesystem::path kPki = VALDRIN_TEST_PKI_DIR;
constexpr std::size_t kLargeFileSize = std::size_t{1} << 30;
constexpr int kSmallFiles = 10000;
constexpr int kPatterns = 20;
constexpr int kSignedFiles = 200;
constexpr std::size_t kSignedFileSize = 1 << 20;

std::filesystem::path workFolder;

[[noreturn]] void failSetup(const char* what) {
  std::fprintf(stderr, "engine_utilities_bench: %s\n", what);
  std::exit(1);
}

timespec later() {
  timespec now = PluginSignatureVerifier::realTime();
  now.tv_sec += 60;
  return now;
}

struct Fixture {
  std::filesystem::path largeFile;
  std::vector<std::string> smallFiles;
  FileSystemUtils::PatternList patterns;
  std::vector<std::string> patternTexts;
  std::vector<std::filesystem::path> signedFiles;
  vorne::CodeSigningPaths paths;
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void writeRandom(const std::filesystem::path& path, std::size_t size, std::mt19937& random) {
  std::ofstream out(path, std::ios::binary);
  std::vector<char> chunk(1 << 20);
  for (std::size_t written = 0; written < size;) {
    const std::size_t now = std::min(chunk.size(), size - written);
    for (std::size_t i = 0; i < now; ++i) chunk[i] = static_cast<char>(random());
    out.write(chunk.data(), static_cast<std::streamsize>(now));
    written += now;
  }
  if (!out) failSetup("cannot write the files");
}

void makeFixture() {
  Fixture& f = fixture();
  std::mt19937 random(42);

  f.largeFile = workFolder / "large";
  writeRandom(f.largeFile, kLargeFileSize, random);

  // Script-like small files; every tenth holds all patterns, the others some.
  for (int i = 0; i < kPatterns; ++i) {
    f.patternTexts.push_back("marker-" + std::to_string(i) + "-" + std::string(12 + i % 8, 'a' + i % 26));
    f.patterns.push_back(f.patternTexts.back());
  }
  std::filesystem::create_directory(workFolder / "small");
  for (int file = 0; file < kSmallFiles; ++file) {
    std::string text;
    const std::size_t size = 1024 + random() % 6144;
    while (text.size() < size) text += "line " + std::to_string(random()) + " of a harmless script\n";
    const int held = file % 10 == 0 ? kPatterns : static_cast<int>(random() % kPatterns);
    // At line starts, so that no pattern lands inside another.
    for (int i = 0; i < held; ++i) text.insert(text.find('\n', random() % text.size()) + 1, f.patternTexts[i]);
    const auto path = workFolder / "small" / std::to_string(file);
    std::ofstream(path, std::ios::binary) << text;
    f.smallFiles.push_back(path.string());
  }

  vorne::SigningOptions options;
  options.identifier = "com.orvel.bench.engine";
  options.teamIdentifier = "ORVELTEAM1";
  options.identity = vorne::SigningIdentity::fromPemFiles(kPki / "orvel-leaf.key", kPki / "orvel-leaf.pem",
                                                          kPki / "orvel-chain.pem");
  if (!options.identity) failSetup("cannot read the test PKI");
  std::filesystem::create_directory(workFolder / "signed");
  for (int i = 0; i < kSignedFiles; ++i) {
    const auto path = workFolder / "signed" / std::to_string(i);
    writeRandom(path, kSignedFileSize, random);
    if (vorne::signCode(path, options) != vorne::kStatusSuccess) failSetup("signing failed");
    f.signedFiles.push_back(path);
  }
  f.paths = {kPki / "trust", workFolder / "db"};
}

// OpenSSL's digest of a file read in 256 KiB reads, through the page cache.
void opensslDigestOfFile(const std::filesystem::path& path, std::vector<unsigned char>& chunk) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  EVP_DigestInit_ex(context, EVP_sha256(), nullptr);
  for (ssize_t n; (n = ::read(fd, chunk.data(), chunk.size())) > 0;) {
    EVP_DigestUpdate(context, chunk.data(), static_cast<std::size_t>(n));
  }
  unsigned char digest[32];
  unsigned int length = 0;
  EVP_DigestFinal_ex(context, digest, &length);
  EVP_MD_CTX_free(context);
  ::close(fd);
  benchmark::DoNotOptimize(digest);
}

// Each side does its whole task once per iteration and answers whether it
// went as expected.
bool opensslLargeDigest() {
  std::vector<unsigned char> chunk(kFileDigestChunkSize);
  opensslDigestOfFile(fixture().largeFile, chunk);
  return true;
}

// The engine's digest: the chunks it has hashed leave the cache, so each
// round reads the file from disk.
bool engineLargeDigest() { return sha256Hex(vorne::FileURL(fixture().largeFile.string())).has_value(); }

bool readAndMemmem() {
  std::vector<char> buffer(1 << 16);
  int found = 0;
  for (const auto& path : fixture().smallFiles) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    ::close(fd);
    bool all = n >= 0;
    for (const auto& text : fixture().patternTexts) {
      all = ::memmem(buffer.data(), static_cast<std::size_t>(n), text.data(), text.size()) != nullptr && all;
    }
    found += all;
  }
  return found == kSmallFiles / 10;
}

bool fileContainsAllOfEach() {
  int found = 0;
  for (const auto& path : fixture().smallFiles) {
    found += FileSystemUtils::fileContainsAll(path, fixture().patterns, 0, 1 << 16);
  }
  return found == kSmallFiles / 10;
}

bool sha256OfSignedFiles() {
  std::vector<unsigned char> chunk(kFileDigestChunkSize);
  for (const auto& path : fixture().signedFiles) opensslDigestOfFile(path, chunk);
  return true;
}

bool everySignedFileIsTheMakers() {
  for (const auto& path : fixture().signedFiles) {
    if (!isOrvelSigned(vorne::FileURL(path.string()))) return false;
  }
  return true;
}

void freshMemory() {
  setSignatureMemoryForTesting(std::make_shared<PluginSignatureVerifier>(fixture().paths, later));
}

struct Side {
  const char* name;
  bool (*task)();
  void (*before)();  // untimed, before each iteration; may be null
};

void timedSide(benchmark::State& state, Side side) {
  for (auto _ : state) {
    if (side.before) {
      state.PauseTiming();
      side.before();
      state.ResumeTiming();
    }
    if (!side.task()) {
      state.SkipWithError("the task's answers were not the expected ones");
      break;
    }
  }
}

constexpr int kRounds = 3;

const std::vector<std::vector<Side>> kComparisons = {
    {{"openssl_digest_1GB", opensslLargeDigest, nullptr}, {"engine_digest_1GB", engineLargeDigest, nullptr}},
    {{"read_memmem", readAndMemmem, nullptr}, {"file_contains_all", fileContainsAllOfEach, nullptr}},
    {{"sha256_signed", sha256OfSignedFiles, nullptr},
     {"orvel_signed_first", everySignedFileIsTheMakers, freshMemory},
     {"orvel_signed_again", everySignedFileIsTheMakers, nullptr}},
};

int runMeasurements(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  makeFixture();  // making and signing the files is not part of any measurement
  freshMemory();
  everySignedFileIsTheMakers();  // what the second asking answers from
  for (int round = 0; round < kRounds; ++round) {
    for (const auto& sides : kComparisons) {
      // Each round starts with another side, so a change of load meets all.
      for (std::size_t turn = 0; turn < sides.size(); ++turn) {
        const Side& side = sides[(turn + static_cast<std::size_t>(round)) % sides.size()];
        // The second asking must follow a first one within the same memory.
        if (side.task == everySignedFileIsTheMakers && !side.before) continue;
        const std::string name = std::string(side.name) + "/round:" + std::to_string(round);
        benchmark::RegisterBenchmark(name.c_str(), timedSide, side)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(1);
      }
      if (sides.size() == 3) {
        const std::string name = "orvel_signed_again/round:" + std::to_string(round);
        benchmark::RegisterBenchmark(name.c_str(), timedSide, sides[2])
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(5);
      }
    }
  }
  valdrin::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto ratio = [&](const char* what, const char* measured, const char* baseline) {
    const double a = reporter.medianSeconds(measured);
    const double b = reporter.medianSeconds(baseline);
    if (a > 0 && b > 0) std::printf("%s: %.2fx (median of %d rounds)\n", what, a / b, kRounds);
  };
  ratio("sha256Hex(url) of a 1 GB file, from disk / OpenSSL's digest of it from the cache", "engine_digest_1GB",
        "openssl_digest_1GB");
  ratio("fileContainsAll, 20 patterns, 10,000 small files / read and memmem", "file_contains_all", "read_memmem");
  ratio("isOrvelSigned of 200 signed 1 MB files, first asking / one SHA-256 of each", "orvel_signed_first",
        "sha256_signed");
  ratio("isOrvelSigned of 200 signed 1 MB files, asked again / one SHA-256 of each", "orvel_signed_again",
        "sha256_signed");
  benchmark::Shutdown();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return valdrin::bench::runInScratchFolder("engine-utilities-bench", [argc, argv](const std::string& folder) {
    workFolder = folder;
    return runMeasurements(argc, argv);
  });
}
