// Rostival in a Vorne machine, run by the installed service: planted once,
// scanned as root (daemons and the system's agents: the marked executable,
// the companion folders' known names, the family's working folder and the
// job files) and then as the console user (the user's own agent); the
// look-alikes stay, and a second scan of each finds nothing. The bundle
// keeps the installed Rostival alone, so the replies and the events are its
// own.
#include <gtest/gtest.h>

#include "plugins/frame/testing/root_then_user_scan.h"

namespace {

TEST(RostivalMachineTest, RootRemovesTheDaemonsAndSystemAgentsFindingsAndTheUserHerAgents) {
  const auto planted = valdrin::testing::runPlanting({ROSTIVAL_PLANT_TEST_INFECTION});
  valdrin::testing::RootThenUserScan{"Rostival", "ROSTIVAL.Root", VALDRIN_TEST_CLIENT}.run(planted);
}

}  // namespace
