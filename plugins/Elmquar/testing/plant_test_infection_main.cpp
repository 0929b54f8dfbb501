// elmquar-plant-test-infection: plants Elmquar's test infection in a Vorne
// machine (see test_infection.h) and prints what a scan should do with each
// item, one per line:
//   removed PATH | kept PATH | terminated PID PATH | reported PID PATH | spared PID PATH
// For example:
//   tools/vorne-sandbox --boot --layer build/vorne-stage -- sh -c 'build/.../elmquar-plant-test-infection && ...'
#include <unistd.h>

#include <exception>
#include <iostream>

#include "platform/facts/vorne_machine.h"
#include "plugins/Elmquar/testing/test_infection.h"

int main(int argc, char**) {
  vorne::requireVorneMachine("elmquar-plant-test-infection");
  if (argc != 1 || ::geteuid() != 0) {
    std::cerr << "usage (as root): elmquar-plant-test-infection\n";
    return 64;
  }
  try {
    const auto infection = valdrin::testing::plantElmquarTestInfection({
        .unsignedProgram = ELMQUAR_FIXTURE_UNSIGNED,
        .signedA = ELMQUAR_FIXTURE_SIGNED_A,
        .signedB = ELMQUAR_FIXTURE_SIGNED_B,
        .makerSigned = ELMQUAR_FIXTURE_MAKER_SIGNED,
    });
    for (const auto& path : infection.removed) std::cout << "removed " << path.string() << "\n";
    for (const auto& path : infection.kept) std::cout << "kept " << path.string() << "\n";
    const auto print = [](const char* what, const std::vector<valdrin::testing::PlantedProcess>& processes) {
      for (const auto& process : processes) {
        std::cout << what << " " << process.pid << " " << process.executable.string() << "\n";
      }
    };
    print("terminated", infection.terminated);
    print("reported", infection.reportedOnly);
    print("spared", infection.spared);
  } catch (const std::exception& error) {
    std::cerr << "elmquar-plant-test-infection: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
