// amberlit-plant-test-infection: plants Amberlit's whole test infection in a
// Vorne machine (see test_infection.h) and prints each planted item, one
// "<role> <path>" line each. For example:
//   tools/vorne-sandbox -- sh -c 'build/.../amberlit-plant-test-infection && ...'
#include <unistd.h>

#include <exception>
#include <filesystem>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "platform/facts/vorne_machine.h"
#include "plugins/Amberlit/testing/test_infection.h"

int main(int argc, char**) {
  // Comes before the argument check and before either planting call, because both of those write
  // under /Applications and into a user's home.
  vorne::requireVorneMachine("amberlit-plant-test-infection");
  // argc counts the program name, so 1 means no arguments were given. Root is needed because
  // planting hands files to another user with lchown. The 64 is EX_USAGE of sysexits, distinct
  // from the 1 of a failed planting.
  if (argc != 1 || ::geteuid() != 0) {
    std::cerr << "usage (as root): amberlit-plant-test-infection\n";
    return 64;
  }
  try {
    const auto removable = valdrin::testing::plantRemovableInfection(AMBERLIT_TEST_PKI_DIR);
    const auto reported = valdrin::testing::plantReportedInfection();
    // Built once both parts are planted, so an exception from either prints no item lines, though
    // files written before it stay on disk. The order here is the order of the output.
    const std::vector<std::pair<std::string, std::filesystem::path>> items = {
        {"removed", removable.extensionOfOneRule},
        {"removed", removable.extensionOfTwoRules},
        {"removed", removable.payloadInBundle},
        {"removed", removable.payloadAtSizeBound},
        {"removed", removable.userPayload},
        {"removed", removable.otherExtensionPoint},
        {"kept", removable.payloadOverSizeBound},
        {"kept", removable.notarisedCopyPayload},
        {"reported", reported.extensionOfScript},
        {"reported", reported.extensionOfLoader},
        {"reported", reported.beacon},
        {"reported", reported.loaderPayload},
    };
    for (const auto& [role, path] : items) {
      std::cout << role << " " << path.string() << "\n";
    }
  } catch (const std::exception& error) {
    std::cerr << "amberlit-plant-test-infection: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
