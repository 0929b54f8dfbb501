// On a machine before the profile service's version, the machine's profiles
// tool removes profiles and its complaint is the message.
#include "engine/utilities/profiles/config_profile.h"

#include <gtest/gtest.h>

#include "engine/core/logging/engine_log.h"
#include "engine/utilities/profiles/profiles_machine_support.h"

namespace valdrin::engine::ConfigProfile {
namespace {

TEST(ConfigProfileOldMachine, TheProfilesToolRemovesAndItsComplaintIsTheMessage) {
  ASSERT_LT(vorne::currentOSVersion(), kFirstVersionWithProfileService);
  ASSERT_EQ(testing::installProfile(0, "com.example.device"), 0);
  setRunningAsRoot(true);
  testing::expectRemovedOnceThenRefused(
      "com.example.device", "vorne-profiles: No profile with the identifier com.example.device is installed\n");
}

}  // namespace
}  // namespace valdrin::engine::ConfigProfile
