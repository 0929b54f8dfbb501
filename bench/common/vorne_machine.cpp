/*
 * Replaces the current process with the sandbox program, whose command line ends in this
 * executable and its arguments.
 */
#include "bench/common/vorne_machine.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>

namespace valdrin::bench {

int restartInVorneMachine(int argc, char** argv, const std::string& sandbox, const std::vector<std::string>& options) {
  if (::geteuid() != 0) {
    std::fprintf(stderr, "%s: runs in a Vorne machine, which needs root\n", argv[0]);
    return 1;
  }
  std::vector<std::string> command{sandbox};
  command.insert(command.end(), options.begin(), options.end());
  command.emplace_back("--");
  // Resolved now, since after execv the link would name the sandbox instead.
  command.push_back(std::filesystem::canonical("/proc/self/exe").string());
  for (int i = 1; i < argc; ++i) command.emplace_back(argv[i]);
  std::vector<char*> pointers;
  // Taken only once the command is complete: growing the vector could move its strings.
  for (auto& part : command) pointers.push_back(part.data());
  pointers.push_back(nullptr);
  ::execv(pointers[0], pointers.data());
  std::perror("vorne-sandbox");
  return 1;
}

}  // namespace valdrin::bench
