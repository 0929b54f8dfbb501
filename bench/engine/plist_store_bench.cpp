// The cost of the engine's first Servio plist query over 1,000 job plists
// (every file of the folder tried, its size checked from its attributes, read,
// parsed and matched) against reading and parsing the same files with
// readPropertyList alone. The sides alternate over rounds; the ratio of their
// median times is printed, and the run fails if the two sides disagree on
// which jobs match.
//
// The jobs are written in a private temporary folder, removed when the run
// ends however it ends (bench/common/scratch_folder.h).

#include <benchmark/benchmark.h>
#include <dirent.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/common/ratio_reporter.h"
#include "bench/common/scratch_folder.h"
#include "engine/utilities/plist_store/plist_store.h"
#include "platform/values/plist_io.h"

namespace {

constexpr int kJobs = 1000;
constexpr int kRounds = 5;
constexpr const char* kWanted = "/Library/Application Support/Evil/agent";

std::string& agentsFolder() {
  static std::string folder;
  return folder;
}

// Job plists of a few hundred bytes, as Servio folders hold; one in ten runs
// the wanted program.
void writeJobs() {
  std::filesystem::create_directories(agentsFolder());
  for (int job = 0; job < kJobs; ++job) {
    const std::string label = "com.vendor.job" + std::to_string(job);
    const std::string program = job % 10 == 0 ? kWanted : "/usr/libexec/" + label;
    const vorne::Dictionary content{
        {"Label", label},
        {"ProgramArguments", vorne::Array{program, "--run", "--label=" + label}},
        {"RunAtLoad", true},
        {"KeepAlive", vorne::Dictionary{{"SuccessfulExit", false}}},
        {"StandardOutPath", "/var/log/" + label + ".log"},
    };
    std::ofstream(agentsFolder() + "/" + label + ".plist") << vorne::writeXmlPropertyList(content);
  }
}

std::size_t firstQuery() {
  return valdrin::engine::PlistStore::plists(agentsFolder(), {kWanted}, {"RunAtLoad"}).size();
}

// The plain side: every file read and parsed, the same two questions asked.
std::size_t plainReadAndParse() {
  std::size_t matched = 0;
  for (const auto& entry : std::filesystem::directory_iterator(agentsFolder())) {
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), {}};
    const vorne::Value plist = vorne::readPropertyList(bytes);
    const vorne::Value* arguments = plist.find("ProgramArguments");
    if (!arguments || !arguments->asArray() || !plist.find("RunAtLoad")) continue;
    for (const auto& argument : *arguments->asArray()) {
      if (argument.asString() && *argument.asString() == kWanted) {
        ++matched;
        break;
      }
    }
  }
  return matched;
}

int runMeasurements(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  writeJobs();  // not part of any measurement
  const auto expected = plainReadAndParse();
  const auto found = firstQuery();
  std::printf("jobs matched: %zu (plain parse: %zu)\n", found, expected);
  if (found != expected || found == 0) {
    std::fprintf(stderr, "the two sides disagree\n");
    return 1;
  }
  const auto seconds = valdrin::bench::runAlternatingRounds({"plain_read_parse", plainReadAndParse},
                                                            {"plist_store_first_query", firstQuery}, kRounds, 5);
  if (seconds.plain > 0 && seconds.measured > 0) {
    std::printf("first plist-store query / plain read and parse of %d job plists, median of %d rounds: "
                "%.2f times the plain time\n",
                kJobs, kRounds, seconds.measured / seconds.plain);
  }
  benchmark::Shutdown();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return valdrin::bench::runInScratchFolder("engine-plist-store-bench", [argc, argv](const std::string& folder) {
    agentsFolder() = folder + "/LaunchAgents";
    return runMeasurements(argc, argv);
  });
}
