// Full verification of a signed 10 MB program against a plain SHA-256 of the
// same file (both read from disk). The ratio is printed; it should stay
// within 1.5.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

#include "platform/codesign/codesign.h"

namespace {

const std::filesystem::path kPki = VALDRIN_TEST_PKI_DIR;
constexpr std::size_t kSize = 10u << 20;

struct Fixture {
  std::filesystem::path dir;
  std::filesystem::path program;
  vorne::CodeSigningPaths paths;
  std::shared_ptr<vorne::StaticCode> code;

  Fixture() {
    char pattern[] = "/tmp/codesign-bench-XXXXXX";
    dir = ::mkdtemp(pattern);
    program = dir / "program";
    std::vector<char> bytes(kSize);
    std::mt19937 random(42);
    for (char& b : bytes) b = static_cast<char>(random());
    std::ofstream(program, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    vorne::SigningOptions options;
    options.identifier = "com.orvel.bench";
    options.identity = vorne::SigningIdentity::fromPemFiles(kPki / "orvel-leaf.key", kPki / "orvel-leaf.pem",
                                                            kPki / "orvel-chain.pem");
    if (vorne::signCode(program, options) != vorne::kStatusSuccess) std::abort();
    paths = {kPki / "trust", dir / "db"};
    if (vorne::StaticCode::create(program, "", code, paths) != vorne::kStatusSuccess) std::abort();
  }
  ~Fixture() { std::filesystem::remove_all(dir); }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

double plainSeconds = 0;
double verifySeconds = 0;

void BM_PlainSha256(benchmark::State& state) {
  std::vector<unsigned char> buffer(kSize + 4096);
  for (auto _ : state) {
    const int fd = ::open(fixture().program.c_str(), O_RDONLY | O_CLOEXEC);
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    ::close(fd);
    unsigned char digest[32];
    unsigned int length = 0;
    EVP_Digest(buffer.data(), static_cast<std::size_t>(n), digest, &length, EVP_sha256(), nullptr);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
}

void BM_FullVerification(benchmark::State& state) {
  std::shared_ptr<const vorne::Requirement> requirement;
  vorne::Requirement::compile("anchor orvel", requirement);
  for (auto _ : state) {
    if (fixture().code->checkValidity(vorne::kCheckEnforceRevocation | vorne::kCheckAllArchitectures,
                                      requirement.get()) != vorne::kStatusSuccess) {
      state.SkipWithError("verification failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
}

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_name.function_name == "BM_PlainSha256") plainSeconds = run.GetAdjustedRealTime();
      if (run.run_name.function_name == "BM_FullVerification") verifySeconds = run.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

BENCHMARK(BM_PlainSha256)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FullVerification)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  fixture();  // signing the program is not part of either measurement
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  if (plainSeconds > 0 && verifySeconds > 0) {
    std::printf("full verification / plain SHA-256 of a signed 10 MB file: %.2fx (goal: at most 1.5x)\n",
                verifySeconds / plainSeconds);
  }
  benchmark::Shutdown();
  return 0;
}
