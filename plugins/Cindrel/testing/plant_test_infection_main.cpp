// cindrel-plant-test-infection PKI: plants Cindrel's test infection in a
// booted Vorne machine (see test_infection.h), signing the look-alike with
// the maker's identity of the PKI folder (the build's test-pki), and prints
// one line per planted item: "job <label>", "removed <path>",
// "config <path>" (also removed) and "kept <path>". For example:
//   tools/vorne-sandbox --boot --layer build/vorne-stage -- sh -c
//     'build/plugins/Cindrel/cindrel-plant-test-infection build/test-pki && ...' 
#include <unistd.h>

#include <exception>
#include <iostream>

#include "platform/facts/vorne_machine.h"
#include "plugins/Cindrel/testing/test_infection.h"

int main(int argc, char** argv) {
  vorne::requireVorneMachine("cindrel-plant-test-infection");
  if (argc != 2 || ::geteuid() != 0) {
    std::cerr << "usage (as root): cindrel-plant-test-infection PKI\n";
    return 64;
  }
  try {
    const auto infection = valdrin::testing::plantCindrelInfection(argv[1]);
    std::cout << "job " << infection.jobLabel << "\n";
    for (const auto& path : infection.removed) std::cout << "removed " << path.string() << "\n";
    for (const auto& path : infection.configurationFiles) std::cout << "config " << path.string() << "\n";
    for (const auto& path : infection.kept) std::cout << "kept " << path.string() << "\n";
  } catch (const std::exception& error) {
    std::cerr << "cindrel-plant-test-infection: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
