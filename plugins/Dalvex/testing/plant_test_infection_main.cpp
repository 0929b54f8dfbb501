// dalvex-plant-test-infection [PKI]: plants Dalvex's test infection in a
// booted Vorne machine (see test_infection.h), signing its look-alikes with
// the test PKI in PKI (default: the build's), and prints the pids of the two
// planted processes. For example:
//   tools/vorne-sandbox --boot --layer build/vorne-stage --share "$PWD" -- build/plugins/Dalvex/dalvex-plant-test-infection
#include <unistd.h>

#include <exception>
#include <iostream>

#include "platform/facts/vorne_machine.h"
#include "plugins/Dalvex/testing/test_infection.h"

int main(int argc, char** argv) {
  vorne::requireVorneMachine("dalvex-plant-test-infection");
  if (argc > 2 || ::geteuid() != 0) {
    std::cerr << "usage (as root): dalvex-plant-test-infection [PKI]\n";
    return 64;
  }
  try {
    const auto infection = valdrin::dalvex::testing::plantTestInfection(argc == 2 ? argv[1] : VALDRIN_TEST_PKI_DIR);
    std::cout << "worker " << infection.markedWorker << "\nnotarised-worker " << infection.notarisedWorker << "\n";
  } catch (const std::exception& error) {
    std::cerr << "dalvex-plant-test-infection: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
