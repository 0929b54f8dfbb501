// The YARA API scanning 1 GiB of files with 2,000 generated rules, against the
// yara command-line tool scanning the same files with the same rules in the
// same run. Prints the throughput ratio for each thread count (the API's speed
// / the tool's speed; the goal is at least 0.9).
//
// The files and rules are made at start in a private temporary folder (1 GiB
// of disk at most) and removed at exit. The API is timed scanning only: its
// rules are compiled once, and the tool is given rules compiled beforehand by
// yarac, so neither side pays for compiling inside the timing.

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <thread>

#include <benchmark/benchmark.h>

#include "framework/files/yara/yara_api.h"
#include "framework/files/yara/yara_generation.h"
#include "framework/files/yara/yara_test_support.h"
#include "framework/runtime/utilities/run_command.h"
#include "platform/log/log.h"

namespace {

constexpr int kRuleCount = 2000;
constexpr int kFileCount = 64;
constexpr std::size_t kFileSize = 16u * 1024 * 1024;  // 64 x 16 MiB = 1 GiB
constexpr std::int64_t kTotalBytes = static_cast<std::int64_t>(kFileCount) * kFileSize;

std::string randomWord(std::mt19937_64& random, std::size_t length) {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string word;
  for (std::size_t index = 0; index < length; ++index) word += kLetters[random() % (sizeof(kLetters) - 1)];
  return word;
}

std::string hexBytes(std::mt19937_64& random, std::size_t count) {
  std::string text;
  char byte[4];
  for (std::size_t index = 0; index < count; ++index) {
    std::snprintf(byte, sizeof(byte), "%02X ", static_cast<unsigned>(random() & 0xFF));
    text += byte;
  }
  return text;
}

struct Corpus {
  std::string folder;
  std::string rulesText;
  std::string compiledRules;
  std::vector<std::string> files;
  // Markers some rules look for, planted in some files so that scans match.
  std::vector<std::string> markers;
};

// Rules of a few common shapes: text, wide and case-insensitive strings,
// hex strings with wildcards, metadata of every kind and a tag.
std::string makeRules(std::mt19937_64& random, std::vector<std::string>& markers) {
  std::ostringstream rules;
  for (int index = 0; index < kRuleCount; ++index) {
    const std::string marker = "vdbench-" + randomWord(random, 16);
    markers.push_back(marker);
    rules << "rule generated_" << index << " : bench {\n"
          << "  meta:\n    family = \"Family " << index % 97 << "\"\n    id = " << index
          << "\n    active = " << (index % 2 == 0 ? "true" : "false") << "\n"
          << "  strings:\n    $marker = \"" << marker << "\"";
    switch (index % 4) {
      case 0: rules << " ascii wide"; break;
      case 1: rules << " nocase"; break;
      default: break;
    }
    rules << "\n    $bytes = { " << hexBytes(random, 4) << "?? ?? " << hexBytes(random, 4) << "}\n"
          << "    $text = \"" << randomWord(random, 12) << "\"\n"
          << "  condition:\n    " << (index % 3 == 0 ? "any of them" : "$marker or ($bytes and $text)") << "\n}\n";
  }
  return rules.str();
}

void writeFile(const std::string& path, std::mt19937_64& random, const std::vector<std::string>& markers,
               int fileIndex) {
  std::string bytes(kFileSize, '\0');
  for (std::size_t offset = 0; offset + 8 <= bytes.size(); offset += 8) {
    const std::uint64_t word = random();
    std::memcpy(bytes.data() + offset, &word, 8);
  }
  // Some readable text, as binaries and scripts carry, then a few markers.
  for (std::size_t offset = 4096; offset + 256 < bytes.size(); offset += 64 * 1024) {
    const std::string text = "/Library/Application Support/" + randomWord(random, 40) + " com.example.agent\n";
    std::memcpy(bytes.data() + offset, text.data(), text.size());
  }
  for (int planted = 0; planted < 4; ++planted) {
    const std::string& marker = markers[(fileIndex * 7 + planted * 131) % markers.size()];
    const std::size_t offset = random() % (bytes.size() - marker.size());
    std::memcpy(bytes.data() + offset, marker.data(), marker.size());
  }
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

Corpus& corpus() {
  static Corpus* made = [] {
    auto* corpus = new Corpus();
    static std::string* folder = nullptr;
    std::string pattern = (std::filesystem::temp_directory_path() / "yara-bench.XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    corpus->folder = pattern;
    folder = &corpus->folder;
    std::atexit([] { std::filesystem::remove_all(*folder); });
    std::mt19937_64 random(2024);
    corpus->rulesText = makeRules(random, corpus->markers);
    const std::string rulesPath = corpus->folder + "/rules.yar";
    std::ofstream(rulesPath) << corpus->rulesText;
    corpus->compiledRules = corpus->folder + "/rules.yarc";
    std::filesystem::create_directory(corpus->folder + "/files");
    for (int index = 0; index < kFileCount; ++index) {
      const std::string file = corpus->folder + "/files/sample-" + std::to_string(index);
      writeFile(file, random, corpus->markers, index);
      corpus->files.push_back(file);
    }
    const auto compiled = valdrin::runCommand("/usr/bin/yarac", {rulesPath, corpus->compiledRules});
    if (compiled.status != 0) corpus->compiledRules.clear();
    return corpus;
  }();
  return *made;
}

const std::shared_ptr<valdrin::YaraMatcherProtocol>& matcher() {
  static const auto compiled = valdrin::ValdrinPluginAPIYara().fromRuleString(corpus().rulesText);
  return compiled;
}

// Every file scanned once by `threads` threads taking files in turn; the
// number of (file, rule) matches.
std::size_t scanAllWithApi(int threads) {
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> matches{0};
  std::atomic<bool> failed{false};
  auto work = [&] {
    for (std::size_t index = next++; index < corpus().files.size(); index = next++) {
      try {
        const auto result = matcher()->scan(valdrin::testing::PathEntry(corpus().files[index]));
        matches += result->getMatchingRules().size();
      } catch (const std::exception&) {
        failed = true;
      }
    }
  };
  std::vector<std::thread> pool;
  for (int index = 0; index < threads; ++index) pool.emplace_back(work);
  for (auto& thread : pool) thread.join();
  return failed ? 0 : matches.load();
}

// What the tool reports: one line per (rule, file) match.
std::size_t scanAllWithTool(int threads) {
  const auto result = valdrin::runCommand(
      "/usr/bin/yara", {"-w", "-C", "-p", std::to_string(threads), corpus().compiledRules, corpus().folder + "/files"});
  if (result.status != 0) return 0;
  return static_cast<std::size_t>(
      std::count_if(result.output.begin(), result.output.end(), [](const std::string& line) { return !line.empty(); }));
}

std::size_t& expectedMatches() {
  static std::size_t count = 0;
  return count;
}

void BM_YaraAPI(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  const bool newer = state.range(1) == 14;
  valdrin::setYaraVorneVersionForTesting(vorne::OSVersion{newer ? 14 : 13, 0, 0});
  for (auto _ : state) {
    const std::size_t matches = scanAllWithApi(threads);
    if (matches == 0 || (expectedMatches() != 0 && matches != expectedMatches())) {
      state.SkipWithError("the API's matches differ from the tool's");
      break;
    }
  }
  valdrin::setYaraVorneVersionForTesting(std::nullopt);
  state.SetBytesProcessed(state.iterations() * kTotalBytes);
}

void BM_YaraTool(benchmark::State& state) {
  if (corpus().compiledRules.empty() || !std::filesystem::exists("/usr/bin/yara")) {
    state.SkipWithError("no yara or yarac tool");
    return;
  }
  const int threads = static_cast<int>(state.range(0));
  for (auto _ : state) {
    const std::size_t matches = scanAllWithTool(threads);
    if (matches == 0) {
      state.SkipWithError("the tool failed");
      break;
    }
    expectedMatches() = matches;
  }
  state.SetBytesProcessed(state.iterations() * kTotalBytes);
}

int hardwareThreads() { return std::max(1, static_cast<int>(std::thread::hardware_concurrency())); }

// The tool first, so the API's match count is checked against it.
void toolArguments(benchmark::internal::Benchmark* benchmark) {
  benchmark->ArgNames({"threads"})->Arg(1)->Arg(hardwareThreads());
}
void apiArguments(benchmark::internal::Benchmark* benchmark) {
  benchmark->ArgNames({"threads", "vorne"});
  for (int threads : {1, hardwareThreads()}) {
    benchmark->Args({threads, 13})->Args({threads, 14});
  }
}

BENCHMARK(BM_YaraTool)->Apply(toolArguments)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_YaraAPI)->Apply(apiArguments)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Keeps the mean real time of each run for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Iteration && !run.error_occurred && run.iterations > 0) {
        seconds_[run.benchmark_name()] = run.real_accumulated_time / static_cast<double>(run.iterations);
      }
    }
  }
  std::map<std::string, double> seconds_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // Scans log hits and signposts; a benchmark must not fill the machine's log.
  vorne::log::setDestinationForTesting(std::string());
  corpus();
  matcher();
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (int threads : {1, hardwareThreads()}) {
    const auto tool = reporter.seconds_.find("BM_YaraTool/threads:" + std::to_string(threads) + "/iterations:3/real_time");
    for (int vorne : {13, 14}) {
      const auto api = reporter.seconds_.find("BM_YaraAPI/threads:" + std::to_string(threads) +
                                              "/vorne:" + std::to_string(vorne) + "/iterations:3/real_time");
      if (tool == reporter.seconds_.end() || api == reporter.seconds_.end() || api->second <= 0) continue;
      std::printf("YARA API (Vorne %d entry points) speed / yara tool speed, %d thread(s): %.2f (goal >= 0.90)\n",
                  vorne, threads, tool->second / api->second);
    }
  }
  benchmark::Shutdown();
  return 0;
}
