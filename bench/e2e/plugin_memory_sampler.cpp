/*
 * A background thread walks /proc, pauses for the interval and walks it again, folding the peaks
 * it reads into a map. It runs from construction until stop(), which the destructor also calls.
 * Callers may copy the map meanwhile, so a mutex guards it.
 */
#include "bench/e2e/plugin_memory_sampler.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <system_error>

namespace valdrin::bench {
namespace {

namespace fs = std::filesystem;

std::optional<long> highWaterKiB(const fs::path& process) {
  std::ifstream status(process / "status");
  for (std::string line; std::getline(status, line);) {
    // strtol skips the padding after the six-character key and stops at the unit: "VmHWM:   2048
    // kB" gives 2048.
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return std::nullopt;
}

bool isProcessFolder(const std::string& name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](unsigned char c) { return std::isdigit(c); });
}

}  // namespace

// sampler_ is declared last, so the members its thread uses are built before it starts.
PluginMemorySampler::PluginMemorySampler(fs::path pluginFolder, std::chrono::milliseconds interval)
    : folder_(std::move(pluginFolder)), interval_(interval), sampler_([this] {
        while (!stopping_) {
          sampleOnce();
          std::this_thread::sleep_for(interval_);
        }
      }) {}

PluginMemorySampler::~PluginMemorySampler() { stop(); }

void PluginMemorySampler::stop() {
  stopping_ = true;
  // After an explicit stop(), the destructor's call finds nothing to join.
  if (sampler_.joinable()) sampler_.join();
}

std::map<std::string, long> PluginMemorySampler::peaksKiB() const {
  std::lock_guard lock(mutex_);
  return peaks_;
}

void PluginMemorySampler::sampleOnce() {
  std::error_code error;
  for (fs::directory_iterator it("/proc", error), end; !error && it != end; it.increment(error)) {
    if (!isProcessFolder(it->path().filename().string())) continue;
    // A process that ended since the listing has no executable or status left: skipped.
    std::error_code gone;
    const fs::path executable = fs::read_symlink(it->path() / "exe", gone);
    // Paths are compared as text, so folder_ must match the link target's spelling, without a
    // trailing slash.
    if (gone || executable.parent_path() != folder_) continue;
    const auto peak = highWaterKiB(it->path());
    if (!peak) continue;
    std::lock_guard lock(mutex_);
    // A new name starts at 0; processes sharing a name share one entry.
    long& kept = peaks_[executable.filename().string()];
    kept = std::max(kept, *peak);
  }
}

}  // namespace valdrin::bench
