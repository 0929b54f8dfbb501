// A picture of every process (with 500 idle test processes added) against a
// single-threaded loop that reads the same /proc entries directly: status
// line, executable, arguments and environment, working folder and each
// descriptor's target. The sides alternate over rounds; the ratio of their
// median times is printed, and the picture's peak resident size.
//
// The test processes are children of this program, killed and reaped when
// it ends.

#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "engine/utilities/snapshot/process_snapshot.h"

namespace {

constexpr int kProcesses = 500;
constexpr int kRounds = 5;

std::size_t readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string{std::istreambuf_iterator<char>(in), {}}.size();
}

// The plain side: the same entries of every process, one after another.
std::size_t plainLoop() {
  std::size_t bytes = 0;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return 0;
  char target[4096];
  while (const dirent* entry = ::readdir(proc)) {
    if (entry->d_name[0] < '1' || entry->d_name[0] > '9') continue;
    const std::string base = std::string("/proc/") + entry->d_name;
    bytes += readAll(base + "/stat") + readAll(base + "/cmdline") + readAll(base + "/environ");
    for (const char* link : {"/exe", "/cwd"}) {
      const ssize_t length = ::readlink((base + link).c_str(), target, sizeof target);
      bytes += length > 0 ? static_cast<std::size_t>(length) : 0;
    }
    if (DIR* fds = ::opendir((base + "/fd").c_str())) {
      while (const dirent* fd = ::readdir(fds)) {
        if (fd->d_name[0] == '.') continue;
        const ssize_t length = ::readlink((base + "/fd/" + fd->d_name).c_str(), target, sizeof target);
        bytes += length > 0 ? static_cast<std::size_t>(length) : 0;
      }
      ::closedir(fds);
    }
  }
  ::closedir(proc);
  return bytes;
}

template <typename Side>
double seconds(Side side) {
  const auto start = std::chrono::steady_clock::now();
  side();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main() {
  std::vector<pid_t> children;
  for (int i = 0; i < kProcesses; ++i) {
    const pid_t child = ::fork();
    if (child == 0) {
      for (;;) ::pause();
    }
    if (child > 0) children.push_back(child);
  }
  auto& collector = valdrin::engine::ZNKProcessInfoCollector::shared();
  std::vector<double> picture;
  std::vector<double> plain;
  for (int round = 0; round < kRounds; ++round) {
    if (round % 2 == 0) plain.push_back(seconds(plainLoop));
    picture.push_back(seconds([&] { collector.collectProcesses(); }));
    if (round % 2 != 0) plain.push_back(seconds(plainLoop));
  }
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  std::printf("picture of %zu processes: %.1f ms, plain single-threaded /proc loop: %.1f ms, ratio %.2f "
              "(median of %d rounds)\n",
              collector.processes.size(), median(picture) * 1e3, median(plain) * 1e3,
              median(picture) / median(plain), kRounds);
  std::printf("peak resident size: %ld KiB\n", usage.ru_maxrss);
  for (const pid_t child : children) ::kill(child, SIGKILL);
  for (const pid_t child : children) ::waitpid(child, nullptr, 0);
  return 0;
}
