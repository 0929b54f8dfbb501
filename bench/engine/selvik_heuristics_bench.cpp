// Heuristics A and B over 500 registered applications and 500 processes
// (each a signed program, half of them of a listed team) against a plain
// loop that reads the same 1,000 signatures one by one on one thread: the
// maker check (full validation, revocation enforced, "anchor orvel") and the
// signing information. Every pass starts with an empty signature memory, so
// both sides validate every signature in full. The sides alternate over
// rounds; the ratio of their median times is printed.
//
// Everything is written in a private temporary folder, removed when the run
// ends however it ends (bench/common/scratch_folder.h).

#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/common/ratio_reporter.h"
#include "bench/common/scratch_folder.h"
#include "engine/core/selvik/heuristics.h"
#include "engine/utilities/codesig/signature_memory.h"
#include "platform/codesign/codesign.h"
#include "platform/values/plist_io.h"

namespace {

using namespace valdrin::engine;

constexpr int kItems = 500;
constexpr int kRounds = 5;
const std::filesystem::path kPki = VALDRIN_TEST_PKI_DIR;
const std::vector<std::string> kTestTeams = {
#include "engine/core/selvik/selvik_test_teams.inc"
};

struct Fixture {
  std::string folder;
  std::vector<std::string> apps;
  std::vector<std::string> programs;
};

Fixture& fixture() {
  static Fixture made;
  return made;
}

vorne::CodeSigningPaths trustPaths() { return {kPki / "trust", fixture().folder + "/codesign-db"}; }

void freshSignatureMemory() { setSignatureMemoryForTesting(std::make_shared<valdrin::PluginSignatureVerifier>(trustPaths())); }

bool sign(const std::string& path, int index) {
  vorne::SigningOptions options;
  options.identifier = "com.example.bench." + std::to_string(index);
  options.teamIdentifier = index % 2 == 0 ? kTestTeams[static_cast<std::size_t>(index) % kTestTeams.size()]
                                          : std::string("VDBENCHUNLISTED");
  static const auto identity = vorne::SigningIdentity::fromPemFiles(kPki / "foreign-leaf.key",
                                                                    kPki / "foreign-leaf.pem", "");
  options.identity = identity;
  return vorne::signCode(path, options) == vorne::kStatusSuccess;
}

bool writeFixtures() {
  auto& made = fixture();
  // A program of about 1 MiB, so that validation hashes a few hundred pages.
  const std::string body(1 << 20, '\x90');
  for (int index = 0; index < kItems; ++index) {
    const std::string app = made.folder + "/Applications/App" + std::to_string(index) + ".app";
    std::filesystem::create_directories(app + "/Contents/Vorne");
    std::ofstream(app + "/Contents/Info.plist")
        << vorne::writeXmlPropertyList(vorne::Dictionary{{"CFBundleExecutable", std::string("tool")}});
    std::ofstream(app + "/Contents/Vorne/tool", std::ios::binary) << body << index;
    const std::string program = made.folder + "/bin/tool" + std::to_string(index);
    std::filesystem::create_directories(made.folder + "/bin");
    std::ofstream(program, std::ios::binary) << body << "p" << index;
    if (!sign(app, index) || !sign(program, index)) return false;
    made.apps.push_back(app);
    made.programs.push_back(program);
  }
  return true;
}

class DiscardingWriter : public ZNKReportWriter {
 public:
  std::string name() const override { return "discard"; }
  bool isActive() const override { return true; }
  bool acceptsBinaries() const override { return false; }
  bool write(const ZNKEventReport&) override { return true; }
  bool write(const vorne::Data&) override { return false; }
};

std::size_t heuristics() {
  freshSignatureMemory();
  ZNKReportingManager manager({std::make_shared<DiscardingWriter>()});
  SelvikBundleInfoCache cache(SelvikMachine{
      [](std::vector<std::optional<vorne::FileURL>>& urls) {
        for (const auto& app : fixture().apps) urls.push_back(vorne::FileURL::fromPath(app));
        return 0;
      },
      [] { return false; },
      [](const std::string&) { return false; },
  });
  runSelvikHeuristicA(cache, manager);
  std::vector<std::shared_ptr<ZNKProcessInfo>> processes;
  for (const auto& program : fixture().programs) {
    auto process = std::make_shared<ZNKProcessInfo>();
    process->pid = 0;
    process->executablePath = program;
    processes.push_back(std::move(process));
  }
  runSelvikHeuristicB(processes, manager);
  return cache.bundleInfos.size() + processes.size();
}

// The plain side: each signature checked in full against "anchor orvel" and
// its signing information read, one after another.
std::size_t plainLoop() {
  std::shared_ptr<const vorne::Requirement> requirement;
  vorne::Requirement::compile("anchor orvel", requirement);
  std::size_t read = 0;
  for (const auto* list : {&fixture().apps, &fixture().programs}) {
    for (const auto& path : *list) {
      std::shared_ptr<vorne::StaticCode> code;
      if (vorne::StaticCode::create(path, "", code, trustPaths()) != vorne::kStatusSuccess) continue;
      benchmark::DoNotOptimize(code->checkValidity(vorne::kCheckAllArchitectures | vorne::kCheckEnforceRevocation,
                                                   requirement.get()));
      vorne::SigningInformation information;
      if (code->copySigningInformation(information) == vorne::kStatusSuccess) ++read;
    }
  }
  return read;
}

int runMeasurements(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (!writeFixtures()) {
    std::fprintf(stderr, "signing the fixtures failed\n");
    return 1;
  }
  const auto plain = plainLoop();
  const auto checked = heuristics();
  std::printf("signatures read: %zu (heuristics: %zu items)\n", plain, checked);
  if (plain != 2u * kItems || checked != 2u * kItems) {
    std::fprintf(stderr, "the two sides disagree\n");
    return 1;
  }
  const auto seconds =
      valdrin::bench::runAlternatingRounds({"plain_signature_loop", plainLoop}, {"selvik_heuristics", heuristics}, kRounds, 1);
  if (seconds.plain > 0 && seconds.measured > 0) {
    std::printf("heuristics A and B / plain one-thread loop over %d apps and %d programs, median of %d rounds: "
                "%.2f times the plain time\n",
                kItems, kItems, kRounds, seconds.measured / seconds.plain);
  }
  benchmark::Shutdown();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return valdrin::bench::runInScratchFolder("engine-selvik-bench", [argc, argv](const std::string& folder) {
    fixture().folder = folder;
    return runMeasurements(argc, argv);
  });
}
