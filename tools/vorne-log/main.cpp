// vorne-log: shows the entries of the system log and of the users' logs, or of a log file it is given.

#include <iostream>

#include "platform/log/log.h"
#include "tools/vorne-log/show.h"

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  return vorne::log::tool::run(arguments, vorne::log::kSystemLogPath, std::cout, std::cerr);
}
