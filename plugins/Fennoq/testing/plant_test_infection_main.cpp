// fennoq-plant-test-infection KIND [SIZE]: plants Fennoq's test infection in
// a Vorne machine (see test_infection.h). KIND is
//   file [SIZE]       the test file (68 bytes unless SIZE is given)
//   misplaced [SIZE]  a file whose marker is not where the rule wants it
//   link              /tmp/fennoq as a link to a matching file
//   events            behavioural events naming /tmp/fennoq
// For example:
//   tools/vorne-sandbox -- sh -c 'build/.../fennoq-plant-test-infection file && ...'
#include <unistd.h>

#include <exception>
#include <iostream>
#include <string>

#include "platform/facts/vorne_machine.h"
#include "plugins/Fennoq/fennoq_plugins.h"
#include "plugins/Fennoq/testing/test_infection.h"

int main(int argc, char** argv) {
  vorne::requireVorneMachine("fennoq-plant-test-infection");
  const std::string kind = argc >= 2 ? argv[1] : "";
  if (argc < 2 || argc > 3 || ::geteuid() != 0) {
    std::cerr << "usage (as root): fennoq-plant-test-infection file|misplaced|link|events [SIZE]\n";
    return 64;
  }
  try {
    const auto size = argc == 3 ? std::stoul(argv[2]) : static_cast<std::size_t>(valdrin::kFennoqMinimumFileSize);
    if (kind == "file") {
      valdrin::testing::plantFennoqTestFile(size);
    } else if (kind == "misplaced") {
      valdrin::testing::plantFennoqMisplacedMarker(size);
    } else if (kind == "link") {
      valdrin::testing::plantFennoqLink("/var/tmp/fennoq-link-target");
    } else if (kind == "events") {
      valdrin::testing::plantFennoqBehavioralEvents();
    } else {
      std::cerr << "fennoq-plant-test-infection: unknown kind " << kind << "\n";
      return 64;
    }
  } catch (const std::exception& error) {
    std::cerr << "fennoq-plant-test-infection: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
