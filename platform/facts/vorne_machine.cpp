/*
 * Ends the process with a message on standard error unless the version file is present, so code
 * after the call runs only on a Vorne machine.
 */
#include "platform/facts/vorne_machine.h"

#include <cstdio>
#include <cstdlib>

#include "platform/facts/os_version.h"

namespace vorne {

void requireVorneMachine(const std::string& programName) {
  if (isVorneMachine()) return;
  std::fprintf(stderr, "%s: refusing to run: this is not a Vorne machine (%s is missing)\n", programName.c_str(),
               kSystemVersionPath);
  std::exit(kNotVorneMachineExitStatus);
}

}  // namespace vorne
