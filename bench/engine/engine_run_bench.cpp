// The removal engine's whole run on a clean Vorne machine (both passes over
// every registered family, the root run with its heuristics and the console
// user's run) against a plain walk of the same paths: a stat of every static
// path the registered families name for that run, a listing of the job
// folders the run looks in and a read and parse of every job property list
// there. Each side runs both kinds in a fresh child process each (as root,
// then as the console user), as the plugin does: the engine's caches are
// filled once per process. The sides alternate over rounds; the ratio of
// their median times is printed.
//
// Started outside a Vorne machine, the benchmark starts itself in a fresh
// one (as root), so the engine sees the machine's own folders and users.

#include <benchmark/benchmark.h>
#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "bench/common/ratio_reporter.h"
#include "bench/common/vorne_machine.h"
#include "engine/core/registry/family_registry.h"
#include "engine/core/run/removal_engine.h"
#include "platform/facts/accounts.h"
#include "platform/facts/os_version.h"
#include "platform/values/plist_io.h"

namespace {

using namespace valdrin::engine;

constexpr int kRounds = 5;
constexpr uid_t kConsoleUid = 501;
constexpr gid_t kStaffGid = 20;

// What the plain side of one run kind walks.
struct PlainWalk {
  std::vector<std::string> staticPaths;
  std::vector<std::string> jobFolders;
};

PlainWalk plainWalks[2];  // [0] the user's run, [1] root's

std::string homeOf(uid_t uid) {
  const auto account = vorne::userWithID(uid);
  return account ? account->home : std::string();
}

// The static paths of the run's pass, "~" as the run's user's home, and the
// job folders that run's property-list store reads.
PlainWalk plainWalkOf(bool isRoot) {
  PlainWalk walk;
  const std::string home = homeOf(isRoot ? 0 : kConsoleUid);
  for (const auto& family : makeRegisteredFamilies(isRoot)) {
    const auto* lists = dynamic_cast<const FileAndAgentFamily*>(family.get());
    if (!lists) continue;
    for (const auto* list : {&lists->fileList(), &lists->agentList()}) {
      for (const auto& entry : *list) {
        if (entry.isRootFile() != isRoot) continue;
        const auto& path = entry.filePath();
        walk.staticPaths.push_back(path.starts_with("~/") ? home + path.substr(1) : path);
      }
    }
  }
  walk.jobFolders = isRoot ? std::vector<std::string>{"/Library/LaunchDaemons", "/Library/LaunchAgents"}
                           : std::vector<std::string>{home + "/Library/LaunchAgents"};
  return walk;
}

std::size_t walkPlainly(const PlainWalk& walk) {
  std::size_t items = 0;
  struct stat status {};
  for (const auto& path : walk.staticPaths) items += ::stat(path.c_str(), &status) == 0 ? 1 : 0;
  for (const auto& folder : walk.jobFolders) {
    DIR* listing = ::opendir(folder.c_str());
    if (!listing) continue;
    while (const dirent* entry = ::readdir(listing)) {
      if (entry->d_name[0] == '.') continue;
      std::ifstream file(folder + "/" + entry->d_name, std::ios::binary);
      const std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
      try {
        vorne::readPropertyList(text);
        ++items;
      } catch (...) {
      }
    }
    ::closedir(listing);
  }
  return items;
}

// Runs `work` in a child process, as root or as the console user; whether
// it ended with 0.
bool inChild(bool asRoot, const std::function<void()>& work) {
  const pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    if (!asRoot && (::setgid(kStaffGid) != 0 || ::setuid(kConsoleUid) != 0)) ::_exit(2);
    work();
    ::_exit(0);
  }
  int status = 0;
  return ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// One pass of a side: the root run, then the user's, each in its own child.
std::size_t bothKinds(const std::function<void(bool isRoot)>& run) {
  std::size_t runs = 0;
  for (const bool isRoot : {true, false}) runs += inChild(isRoot, [&] { run(isRoot); }) ? 1 : 0;
  return runs;
}

std::size_t plainSide() {
  return bothKinds([](bool isRoot) { walkPlainly(plainWalks[isRoot ? 1 : 0]); });
}

std::size_t engineSide() { return bothKinds([](bool isRoot) { runRemovalEngine(isRoot); }); }

}  // namespace

int main(int argc, char** argv) {
  if (!vorne::isVorneMachine()) return valdrin::bench::restartInVorneMachine(argc, argv, VORNE_SANDBOX_PATH, {});
  benchmark::Initialize(&argc, argv);
  plainWalks[0] = plainWalkOf(false);
  plainWalks[1] = plainWalkOf(true);
  if (plainSide() != 2 || engineSide() != 2) {
    std::fprintf(stderr, "a run did not end normally\n");
    return 1;
  }
  std::printf("%zu registered families; %zu static paths as root, %zu as the console user\n",
              makeRegisteredFamilies(true).size(), plainWalks[1].staticPaths.size(),
              plainWalks[0].staticPaths.size());
  const auto seconds =
      valdrin::bench::runAlternatingRounds({"plain_walk", plainSide}, {"engine_runs", engineSide}, kRounds, 1);
  if (seconds.plain > 0 && seconds.measured > 0) {
    std::printf("engine root and user runs / plain walk of the same paths, median of %d rounds: %.3f s against "
                "%.3f s, %.2f times the plain time\n",
                kRounds, seconds.measured, seconds.plain, seconds.measured / seconds.plain);
  }
  benchmark::Shutdown();
  return 0;
}
