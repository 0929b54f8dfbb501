// Runs as root in a private Vorne machine: the test writes the machine's own
// "/etc/shells".

#include <fstream>

#include <gtest/gtest.h>

#include "framework/runtime/utilities/system_shell.h"

namespace valdrin {
namespace {

TEST(IsSystemShellOnTheMachine, ReadsEtcShells) {
  std::ofstream("/etc/shells", std::ios::trunc) << "/bin/bash\n/bin/zsh \n/usr/local/bin/fish\n/bin/sh\n";
  EXPECT_TRUE(isSystemShell("/bin/bash"));
  EXPECT_TRUE(isSystemShell("/bin/sh"));
  EXPECT_FALSE(isSystemShell("/bin/zsh"));
  EXPECT_FALSE(isSystemShell("/usr/local/bin/fish"));
}

TEST(IsSystemShellOnTheMachine, FalseWithoutEtcShells) {
  std::remove("/etc/shells");
  EXPECT_FALSE(isSystemShell("/bin/sh"));
}

}  // namespace
}  // namespace valdrin
