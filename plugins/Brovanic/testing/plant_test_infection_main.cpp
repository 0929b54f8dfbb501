// brovanic-plant-test-infection [VOLUME]: plants Brovanic's test infection
// in a Vorne machine (see test_infection.h), mounted at VOLUME
// (default /Volumes/Offer), and prints where it lies. For example:
//   tools/vorne-sandbox -- sh -c 'build/.../brovanic-plant-test-infection && ...'
#include <unistd.h>

#include <exception>
#include <iostream>

#include "platform/facts/vorne_machine.h"
#include "plugins/Brovanic/testing/test_infection.h"

int main(int argc, char** argv) {
  vorne::requireVorneMachine("brovanic-plant-test-infection");
  if (argc > 2 || ::geteuid() != 0) {
    std::cerr << "usage (as root): brovanic-plant-test-infection [VOLUME]\n";
    return 64;
  }
  try {
    const auto infection = valdrin::testing::plantTestInfection("/tmp/brovanic-test-infection",
                                                                argc == 2 ? argv[1] : "/Volumes/Offer");
    std::cout << "volume " << infection.volume.string() << "\nimage " << infection.image.string() << "\nphrase "
              << infection.phrase << "\n";
  } catch (const std::exception& error) {
    std::cerr << "brovanic-plant-test-infection: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
