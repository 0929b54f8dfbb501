// gorvash-plant-test-infection: plants Gorvash's test infection in a Vorne
// machine (see test_infection.h) and prints one line per item:
// "<removed|reported|kept> <job|file> <label or path> [program]" (a job's
// program last: it may hold spaces). Load the jobs with
// servio afterwards (tools/vorne-sandbox --boot, or a servio started by hand).
#include <unistd.h>

#include <exception>
#include <iostream>

#include "platform/facts/vorne_machine.h"
#include "plugins/Gorvash/testing/test_infection.h"

int main(int argc, char**) {
  vorne::requireVorneMachine("gorvash-plant-test-infection");
  if (argc > 1 || ::geteuid() != 0) {
    std::cerr << "usage (as root): gorvash-plant-test-infection\n";
    return 64;
  }
  try {
    for (const auto& item : valdrin::testing::plantGorvashTestInfection()) {
      std::cout << valdrin::testing::outcomeText(item.outcome) << " " << item.kind << " " << item.name;
      if (!item.program.empty()) std::cout << " " << item.program;
      std::cout << "\n";
    }
  } catch (const std::exception& error) {
    std::cerr << "gorvash-plant-test-infection: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
