// Verification of a maker-signed 10 MB program (the check a plugin passes:
// requirement "anchor orvel", revocation enforced) against one plain SHA-256
// of the same file, both read from the page cache. The measurement runs
// pinned to one CPU, as `taskset -c 0` would, so that helper threads cannot
// hide the work; the ratio is printed with its goal. The signed program lives
// in a private temporary folder that is removed on every way out.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "platform/codesign/codesign.h"

namespace {

const std::filesystem::path kPki = VALDRIN_TEST_PKI_DIR;
constexpr std::size_t kSize = 10u << 20;
constexpr double kGoal = 1.3;

std::filesystem::path workFolder;

void removeWorkFolder() {
  if (workFolder.empty()) return;
  std::error_code error;
  std::filesystem::remove_all(workFolder, error);
  workFolder.clear();
}

[[noreturn]] void failSetup(const char* what) {
  std::fprintf(stderr, "codesign_verify_bench: %s\n", what);
  removeWorkFolder();
  std::exit(1);
}

// An interrupted run removes its folder too.
void onSignal(int signal) {
  removeWorkFolder();
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

struct Fixture {
  std::filesystem::path program;
  vorne::CodeSigningPaths paths;
  std::shared_ptr<vorne::StaticCode> code;
  std::shared_ptr<const vorne::Requirement> requirement;
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void makeFixture() {
  char pattern[] = "/tmp/codesign-bench-XXXXXX";
  if (!::mkdtemp(pattern)) failSetup("cannot make a temporary folder");
  workFolder = pattern;
  Fixture& f = fixture();
  f.program = workFolder / "program";
  std::vector<char> bytes(kSize);
  std::mt19937 random(42);
  for (char& b : bytes) b = static_cast<char>(random());
  std::ofstream(f.program, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  vorne::SigningOptions options;
  options.identifier = "com.orvel.bench";
  options.identity = vorne::SigningIdentity::fromPemFiles(kPki / "orvel-leaf.key", kPki / "orvel-leaf.pem",
                                                          kPki / "orvel-chain.pem");
  if (!options.identity || vorne::signCode(f.program, options) != vorne::kStatusSuccess) failSetup("signing failed");
  f.paths = {kPki / "trust", workFolder / "db"};
  if (vorne::StaticCode::create(f.program, "", f.code, f.paths) != vorne::kStatusSuccess ||
      vorne::Requirement::compile("anchor orvel", f.requirement) != vorne::kStatusSuccess) {
    failSetup("cannot open the signed program");
  }
}

// The first CPU this process may use; -1 when pinning failed.
int pinToOneCpu() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0) return -1;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (!CPU_ISSET(cpu, &allowed)) continue;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    return ::sched_setaffinity(0, sizeof one, &one) == 0 ? cpu : -1;
  }
  return -1;
}

double plainSeconds = 0;
double verifySeconds = 0;
double plainCpuSeconds = 0;
double verifyCpuSeconds = 0;

// The machine's load while measuring: on a busy machine the wall-clock ratio
// also counts waiting for the CPU, and the CPU-time one is the steadier.
std::string loadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one.empty() ? std::string("unknown") : one + " " + five + " " + fifteen;
}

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

void BM_Verification(benchmark::State& state) {
  for (auto _ : state) {
    if (fixture().code->checkValidity(vorne::kCheckEnforceRevocation | vorne::kCheckAllArchitectures,
                                      fixture().requirement.get()) != vorne::kStatusSuccess) {
      state.SkipWithError("verification failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
}

// The same check without the pages: what verification costs beyond hashing.
void BM_VerificationWithoutPages(benchmark::State& state) {
  for (auto _ : state) {
    if (fixture().code->checkValidity(vorne::kCheckEnforceRevocation | vorne::kCheckBasicValidation,
                                      fixture().requirement.get()) != vorne::kStatusSuccess) {
      state.SkipWithError("verification failed");
      break;
    }
  }
}

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_name.function_name == "BM_PlainSha256") {
        plainSeconds = run.GetAdjustedRealTime();
        plainCpuSeconds = run.GetAdjustedCPUTime();
      }
      if (run.run_name.function_name == "BM_Verification") {
        verifySeconds = run.GetAdjustedRealTime();
        verifyCpuSeconds = run.GetAdjustedCPUTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

BENCHMARK(BM_PlainSha256)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Verification)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_VerificationWithoutPages)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  const int cpu = pinToOneCpu();
  if (cpu < 0) {
    std::fprintf(stderr, "codesign_verify_bench: cannot pin to one CPU; run it under taskset -c 0\n");
    return 1;
  }
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) ::signal(signal, onSignal);
  makeFixture();  // signing the program is not part of either measurement
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  removeWorkFolder();
  if (plainSeconds > 0 && verifySeconds > 0) {
    std::printf("verification / one plain SHA-256 of a signed 10 MB file, pinned to CPU %d: %.2fx wall clock, "
                "%.2fx CPU time (goal: at most %.1fx on one CPU; load average %s)\n",
                cpu, verifySeconds / plainSeconds, verifyCpuSeconds / plainCpuSeconds, kGoal, loadAverage().c_str());
  }
  benchmark::Shutdown();
  return 0;
}
