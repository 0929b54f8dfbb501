// Quelbin in a Vorne machine, run by the installed service under the built
// servio: planted once, scanned as root (the system's listed files and
// agents, and root's own "~" files) and then as the console user (the
// user's "~" files and agents); the look-alikes and the link's target stay,
// and a second scan of each finds nothing. The bundle keeps the installed
// Quelbin alone, so the replies and the events are its own.
#include <gtest/gtest.h>

#include "platform/servio/testing/machine_servio.h"
#include "plugins/frame/testing/root_then_user_scan.h"

namespace {

TEST(QuelbinMachineTest, RootRemovesTheSystemsAndItsOwnItemsAndTheUserHerOwn) {
  // The product's own jobs would start scans of their own under servio.
  vorne::servio::testing::takeOutJobFiles("com.orvel.");
  const auto planted = valdrin::testing::runPlanting({QUELBIN_PLANT_TEST_INFECTION});
  // Unloading needs the service manager: with it, a listed agent that is not
  // loaded is only logged.
  vorne::servio::testing::RunningServio servio(SERVIO_PROGRAM);
  valdrin::testing::RootThenUserScan{"Quelbin", "QUELBIN.A.Root", VALDRIN_TEST_CLIENT}.run(planted);
}

}  // namespace
