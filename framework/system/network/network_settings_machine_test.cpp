/*
 * Checks the API against real stores. The first test fills the system's store with the
 * command-line tool, removes the proxies through the API and lets the tool print what is left. The
 * second points the process at a temporary store, takes away write access to its folder and
 * expects a removal to throw and leave the stored bytes as they were.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "framework/system/network/network_settings_api.h"
#include "framework/system/network/system_preferences_error.h"
#include "platform/netprefs/preferences.h"
#include "platform/netprefs/testing/store_fixture.h"

// The API on the system's own store, filled by its tool, and writers without
// rights, in a Vorne machine.
namespace valdrin {
namespace {

using vorne::Dictionary;
using vorne::Value;
using vorne::netprefs::testing::serviceOf;
using vorne::netprefs::testing::storeOf;
using vorne::netprefs::testing::TemporaryStore;

const std::string kTool = VORNE_NETPREFS_TOOL;

// Returns the tool's standard output, or a text starting with "exit status" when it fails, so a
// comparison with the expected output also catches a failed run. The arguments pass through a
// shell and need its quoting.
std::string run(const std::string& arguments) {
  std::string output;
  FILE* pipe = ::popen((kTool + " " + arguments).c_str(), "r");
  if (pipe == nullptr) return output;
  char buffer[4096];
  std::size_t count = 0;
  while ((count = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, count);
  // The number is a wait status, not the plain exit code: a tool that exits with 1 shows as 256.
  const int status = ::pclose(pipe);
  return status == 0 ? output : "exit status " + std::to_string(status) + ": " + output;
}

TEST(NetworkSettingsMachine, LoopbackProxiesSetByTheToolAreFoundAndRemoved) {
  ASSERT_EQ(run("set-proxy Wi-Fi http 127.0.0.1 8080"), "");
  ASSERT_EQ(run("set-proxy Wi-Fi https LocalHost 8080"), "");
  ASSERT_EQ(run("set-dns Wi-Fi 192.0.2.53"), "");

  ValdrinPluginAPINetworSettingsAPI api;
  auto proxies = api.getProxies();
  ASSERT_EQ(proxies.size(), 2u);
  EXPECT_EQ(proxies[1]->description(), "VDHTTSProxySetting[LocalHost:8080]");
  // The store keeps the spelling "LocalHost", so finding loopback proxies takes a comparison
  // without case.
  EXPECT_TRUE(sameHostName(proxies[1]->getHost()->getHostname(), "localhost"));
  // Each removal writes the whole proxy configuration back, so the second must start from the
  // state the first left or it would bring the HTTP entries back.
  for (const auto& proxy : proxies) proxy->remove();
  EXPECT_TRUE(api.getProxies().empty());
  ASSERT_EQ(api.getDNSServers().size(), 1u);

  // The generation matches three writes by the tool plus two removals. The DNS entry must survive
  // both removals.
  EXPECT_EQ(run("show"),
            "applied generation: 5\n"
            "service \"Wi-Fi\" \"Wi-Fi\"\n"
            "  Proxies: {}\n"
            "  DNS: {\"ServerAddresses\":[\"192.0.2.53\"]}\n");
}

TEST(NetworkSettingsMachine, AWriteThatCannotBeCommittedFailsInsteadOfReportingSuccess) {
  TemporaryStore store;
  vorne::netprefs::setDefaultStoreFolderForTesting(store.folder());
  store.write(storeOf({serviceOf("A", Value(Dictionary{{"HTTPEnable", Value(1)}, {"HTTPProxy", Value("127.0.0.1")},
                                                        {"HTTPPort", Value(8080)}}))}));
  // The lock file is put in place while the folder still accepts new files.
  store.writeBytes(vorne::netprefs::kLockFileName, "");
  vorne::netprefs::testing::giveToUnprivilegedUser(store.folder());
  const auto before = store.storeBytes();
  const int outcome = vorne::netprefs::testing::runInChild(
      [&] {
        // Mode 0555 still allows reading the store but no creating or renaming in its folder. The
        // child's result tells the outcomes apart: 10 for a failed chmod, 11 for the wrong error,
        // 12 for a removal that reported success and 0 for NoPermission.
        if (::chmod(store.folder().c_str(), 0555) != 0) return 10;
        auto proxies = ValdrinPluginAPINetworSettingsAPI().getProxies();
        try {
          proxies[0]->remove();
        } catch (const VDSystemPreferencesError& error) {
          return error.errorCase() == VDSystemPreferencesError::NoPermission ? 0 : 11;
        }
        return 12;
      },
      true);
  EXPECT_EQ(outcome, 0);
  EXPECT_EQ(store.storeBytes(), before);
}

}  // namespace
}  // namespace valdrin
