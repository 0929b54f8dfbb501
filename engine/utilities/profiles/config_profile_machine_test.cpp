// Profiles listed by the machine's system profiler and removed through the
// configuration-profile service, as root and as a user.
#include "engine/utilities/profiles/config_profile.h"

#include <gtest/gtest.h>

#include "engine/core/logging/engine_log.h"
#include "engine/utilities/profiles/profiles_machine_support.h"
#include "platform/profiles/profiler_report.h"

namespace valdrin::engine::ConfigProfile {
namespace {

namespace vp = vorne::profiles;
using testing::avery;
using testing::installProfile;

// The listing has to be empty at the start: after one install exactly one profile is expected, and
// the removal helper expects an empty list again after its first removal.
TEST(ConfigProfileMachine, RootListsAndRemovesADeviceProfile) {
  ASSERT_GE(vorne::currentOSVersion(), kFirstVersionWithProfileService);
  EXPECT_TRUE(installedProfiles().empty());
  ASSERT_EQ(installProfile(0, "com.example.device"), 0);
  const auto profiles = installedProfiles();
  ASSERT_EQ(profiles.size(), 1u);
  EXPECT_EQ(profiles[0].at(vp::kProfileIdentifierKey), vorne::Value("com.example.device"));

  // removeProfile chooses between the device profile and the user's own by this setting, so it
  // comes before the helper removes anything.
  setRunningAsRoot(true);
  testing::expectRemovedOnceThenRefused(
      "com.example.device", "ProfileError(2): No profile with the identifier com.example.device is installed");
}

TEST(ConfigProfileMachine, AUserRemovesOwnProfileAndNotTheDevicesOne) {
  ASSERT_EQ(installProfile(0, "com.example.device"), 0);
  ASSERT_EQ(installProfile(avery(), "com.example.user"), 0);
  // The removals run in a child process as the user, and its status names the step that failed: 1
  // when the device profile was removed, 2 when the user's own was not removed silently, 3 when a
  // second removal succeeded.
  EXPECT_EQ(vorne::testing::inChild(avery(),
                    [] {
                      setRunningAsRoot(false);
                      // The user's removal looks at the user's own profiles only.
                      if (removeProfile("com.example.device").removed) return 1;
                      const RemovalResult removed = removeProfile("com.example.user");
                      if (!removed.removed || !removed.message.empty()) return 2;
                      return removeProfile("com.example.user").removed ? 3 : 0;
                    }).status,
            0);
  // The one profile left is the device's.
  EXPECT_EQ(installedProfiles().size(), 1u);
}

}  // namespace
}  // namespace valdrin::engine::ConfigProfile
