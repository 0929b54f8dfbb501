#pragma once
// Peak memory of the plugins while a scan runs them: every few milliseconds
// the sampler reads the resident high-water mark (VmHWM) of each running
// process whose executable lies in the plugin folder, and keeps the largest
// per executable name. The kernel's high-water mark only grows, so a
// plugin's last sample is its peak up to then; what it adds in its last few
// milliseconds is missed, which a sample interval far below a plugin's
// spawn cost keeps small.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace valdrin::bench {

class PluginMemorySampler {
 public:
  explicit PluginMemorySampler(std::filesystem::path pluginFolder,
                               std::chrono::milliseconds interval = std::chrono::milliseconds(5));
  ~PluginMemorySampler();
  PluginMemorySampler(const PluginMemorySampler&) = delete;
  PluginMemorySampler& operator=(const PluginMemorySampler&) = delete;

  // Ends the sampling; the peaks are final after it.
  void stop();
  // Each plugin seen, by executable name: its peak resident size in KiB.
  std::map<std::string, long> peaksKiB() const;

 private:
  void sampleOnce();

  const std::filesystem::path folder_;
  const std::chrono::milliseconds interval_;
  mutable std::mutex mutex_;
  std::map<std::string, long> peaks_;
  std::atomic<bool> stopping_{false};
  std::thread sampler_;
};

}  // namespace valdrin::bench
