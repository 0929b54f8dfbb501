// A whole-machine query answered by the metadata index against the walk
// that answers it without one, over a tree of 500,000 items (argument: the
// number of items), and the memory the index holds at that size. Prints
// both times, their ratio, and the goal: a query of the index within 50 ms.
//
// The tree: folders of 100 entries (one in ten a folder) in a temporary
// folder; the queries are the plugins' kinds: one name among all, and a
// path pattern.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <algorithm>
#include <string>

#include <benchmark/benchmark.h>

#include "bench/common/ratio_reporter.h"
#include "bench/common/scratch_folder.h"
#include "platform/metadatasearch/daemon/metadata_index.h"
#include "platform/metadatasearch/metadata_query.h"

namespace {

using vorne::Array;
using vorne::Value;
using vorne::metadata::MetadataIndex;

std::string root;
std::size_t itemCount = 500'000;
std::unique_ptr<MetadataIndex> index;

const Array& computer() {
  static const Array scopes{Value(vorne::metadata::kQueryScopeComputer)};
  return scopes;
}

vorne::Predicate byName() { return vorne::Predicate::compile("kVKItemFSName == 'planted.vpak'"); }
vorne::Predicate byPath() {
  return vorne::Predicate::compile("kVKItemPath LIKE '*/Application Support/*/planted.vpak'");
}

// Every item is written once; folders hold 90 files and 10 folders.
void makeTree(const std::string& folder, std::size_t& left, int depth) {
  std::filesystem::create_directory(folder);
  std::vector<std::string> folders;
  for (int entry = 0; entry < 100 && left > 0; ++entry, --left) {
    const auto path = folder + "/item-" + std::to_string(entry) + (entry % 10 == 0 ? "" : ".dat");
    if (entry % 10 == 0 && depth < 6) {
      std::filesystem::create_directory(path);
      folders.push_back(path);
    } else {
      ::close(::open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
    }
  }
  for (const auto& child : folders) {
    if (left == 0) break;
    makeTree(child, left, depth + 1);
  }
}

long highWaterKilobytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return 0;
}

void BM_IndexQueryByName(benchmark::State& state) {
  for (auto _ : state) {
    const auto answer = index->gather(byName(), computer(), {}, vorne::metadata::kDefaultTimeLimit);
    if (answer.items.size() != 1) state.SkipWithError("the planted item was not found");
  }
}
BENCHMARK(BM_IndexQueryByName)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_IndexQueryByPath(benchmark::State& state) {
  for (auto _ : state) {
    const auto answer = index->gather(byPath(), computer(), {}, vorne::metadata::kDefaultTimeLimit);
    if (answer.items.size() != 1) state.SkipWithError("the planted item was not found");
  }
}
BENCHMARK(BM_IndexQueryByPath)->UseRealTime()->Unit(benchmark::kMillisecond);

// The walk the query makes without an index, of the same tree.
void BM_WalkByName(benchmark::State& state) {
  for (auto _ : state) {
    auto query = vorne::metadata::MetadataQuery::create(nullptr);
    query->setPredicate(byName());
    query->setSearchScopes({Value(root)});
    std::promise<void> finished;
    query->addDidFinishGatheringObserver([&](vorne::metadata::MetadataQuery&) { finished.set_value(); });
    query->start();
    finished.get_future().wait();
    if (query->results().size() != 1) state.SkipWithError("the planted item was not found");
  }
}
BENCHMARK(BM_WalkByName)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && argv[1][0] != '-') {
    itemCount = std::max<std::size_t>(std::strtoul(argv[1], nullptr, 10), 10);
    --argc;
    ++argv;
  }
  return valdrin::bench::runInScratchFolder("metadata-index-bench", [argc, argv](const std::string& folder) mutable {
    root = folder;
    std::size_t left = itemCount - 3;
    makeTree(root + "/tree", left, 0);
    std::filesystem::create_directories(root + "/Application Support/Maker");
    std::ofstream(root + "/Application Support/Maker/planted.vpak") << "x";

    const long before = highWaterKilobytes();
    const auto started = std::chrono::steady_clock::now();
    index = std::make_unique<MetadataIndex>(root, vorne::metadata::ExclusionList{}, nullptr);
    index->build();
    const auto built = std::chrono::steady_clock::now() - started;
    std::printf("index of %zu items: built in %lld ms, peak memory %ld KB above the process before it\n",
                index->size(),
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(built).count()),
                highWaterKilobytes() - before);

    benchmark::Initialize(&argc, argv);
    valdrin::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double name = reporter.medianSeconds("BM_IndexQueryByName") * 1000;
    const double path = reporter.medianSeconds("BM_IndexQueryByPath") * 1000;
    const double walk = reporter.medianSeconds("BM_WalkByName") * 1000;
    if (name > 0 && path > 0 && walk > 0) {
      std::printf("whole-machine query of the index at %zu items: by name %.1f ms, by path %.1f ms (goal <= 50 ms); "
                  "the walk %.0f ms; walk / index by name = %.0fx\n",
                  index->size(), name, path, walk, walk / name);
    }
    index.reset();
    benchmark::Shutdown();
    return 0;
  });
}
