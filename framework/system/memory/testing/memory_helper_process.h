#pragma once
// For tests and benchmarks: starts the memory helper and stops it again.

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace valdrin::testing {

class MemoryHelperProcess {
 public:
  // Runs the helper with the arguments and waits for its "ready" line;
  // throws std::runtime_error when it does not start.
  explicit MemoryHelperProcess(const std::vector<std::string>& arguments);
  ~MemoryHelperProcess();
  MemoryHelperProcess(const MemoryHelperProcess&) = delete;
  MemoryHelperProcess& operator=(const MemoryHelperProcess&) = delete;

  pid_t pid() const { return pid_; }
  // The marker page's address ("marker" mode).
  std::uint64_t address() const { return address_; }

  // Kills and reaps the helper; its pid is then free.
  void stop();

  static std::string helperPath();
  // The fixture libraries the "libraries" mode can load.
  static std::vector<std::string> fixtureLibraries();

 private:
  pid_t pid_ = 0;
  std::uint64_t address_ = 0;
};

}  // namespace valdrin::testing
