// The YARA API scanning 1 GiB of files with 2,000 generated rules, against the
// yara command-line tool scanning the same files with the same rules in the
// same run, with 1 and with all hardware threads. The sides alternate: each
// round runs the tool and the API (with either generation's entry points) in
// a rotating order, so that a change of machine load falls on all of them,
// and the median of the rounds gives each ratio (the API's speed / the tool's
// speed), printed next to its goal (at least 0.9). Every scan's match count
// must equal the tool's.
//
// The files and rules are made at start in a private temporary folder (1 GiB
// of disk at most), removed at exit, and also when the run is ended by
// SIGINT, SIGTERM or SIGHUP. The API is timed scanning only: its rules are
// compiled once, and the tool is given rules compiled beforehand by yarac, so
// neither side pays for compiling inside the timing.

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <thread>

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

// Everything the corpus puts on disk, deepest first, as C strings made before
// any signal can come: the handler only unlinks them, which is safe in a
// signal handler.
std::vector<std::string>& cleanupPaths() {
  static auto* paths = new std::vector<std::string>();
  return *paths;
}
volatile sig_atomic_t cleanupReady = 0;

void removeCorpus() {
  if (!cleanupReady) return;
  for (const std::string& path : cleanupPaths()) {
    if (::unlink(path.c_str()) != 0) ::rmdir(path.c_str());
  }
}

extern "C" void removeCorpusAndDie(int signal) {
  removeCorpus();
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

Corpus& corpus() {
  static Corpus* made = [] {
    auto* corpus = new Corpus();
    std::string pattern = (std::filesystem::temp_directory_path() / "yara-bench.XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    corpus->folder = pattern;
    auto& paths = cleanupPaths();
    for (int index = 0; index < kFileCount; ++index) {
      paths.push_back(corpus->folder + "/files/sample-" + std::to_string(index));
    }
    paths.push_back(corpus->folder + "/files");
    paths.push_back(corpus->folder + "/rules.yar");
    paths.push_back(corpus->folder + "/rules.yarc");
    paths.push_back(corpus->folder);
    cleanupReady = 1;
    std::atexit(removeCorpus);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) ::signal(signal, removeCorpusAndDie);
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

constexpr int kRounds = 3;
constexpr double kGoal = 0.9;

double secondsOf(const std::function<std::size_t()>& scan, std::size_t& matches) {
  const auto start = std::chrono::steady_clock::now();
  matches = scan();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

int hardwareThreads() { return std::max(1, static_cast<int>(std::thread::hardware_concurrency())); }

struct Side {
  std::string name;
  std::function<std::size_t(int threads)> scan;
  std::vector<double> seconds;
};

}  // namespace

int main() {
  // Scans log hits and signposts; a benchmark must not fill the machine's log.
  vorne::log::setDestinationForTesting(std::string());
  if (!std::filesystem::exists("/usr/bin/yara") || !std::filesystem::exists("/usr/bin/yarac")) {
    std::fprintf(stderr, "yara_bench: needs the yara and yarac tools\n");
    return 1;
  }
  corpus();
  if (corpus().compiledRules.empty()) {
    std::fprintf(stderr, "yara_bench: yarac could not compile the rules\n");
    return 1;
  }
  matcher();
  auto api = [](int vorne) {
    return [vorne](int threads) {
      valdrin::setYaraVorneVersionForTesting(vorne::OSVersion{vorne, 0, 0});
      const std::size_t matches = scanAllWithApi(threads);
      valdrin::setYaraVorneVersionForTesting(std::nullopt);
      return matches;
    };
  };
  const double gib = static_cast<double>(kTotalBytes) / (1024.0 * 1024.0 * 1024.0);
  int status = 0;
  for (int threads : {1, hardwareThreads()}) {
    std::vector<Side> sides{{"yara tool", scanAllWithTool, {}},
                            {"YARA API (Vorne 13 entry points)", api(13), {}},
                            {"YARA API (Vorne 14 entry points)", api(14), {}}};
    std::size_t expected = 0;
    for (int round = 0; round < kRounds; ++round) {
      for (std::size_t turn = 0; turn < sides.size(); ++turn) {
        Side& side = sides[(turn + static_cast<std::size_t>(round)) % sides.size()];
        std::size_t matches = 0;
        side.seconds.push_back(secondsOf([&] { return side.scan(threads); }, matches));
        if (matches == 0 || (expected != 0 && matches != expected)) {
          std::fprintf(stderr, "yara_bench: %s found %zu matches, the first scan %zu\n", side.name.c_str(), matches,
                       expected);
          status = 1;
        }
        if (expected == 0) expected = matches;
      }
    }
    std::printf("%d thread(s), %zu matches per scan, median of %d rounds:\n", threads, expected, kRounds);
    for (const Side& side : sides) {
      std::printf("  %-34s %7.2f s  %6.2f GiB/s\n", side.name.c_str(), median(side.seconds), gib / median(side.seconds));
    }
    for (std::size_t index = 1; index < sides.size(); ++index) {
      const double ratio = median(sides[0].seconds) / median(sides[index].seconds);
      std::printf("  %s speed / yara tool speed: %.3f (goal >= %.2f): %s\n", sides[index].name.c_str(), ratio, kGoal,
                  ratio >= kGoal ? "met" : "not met");
    }
  }
  return status;
}
