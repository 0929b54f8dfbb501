// The four plugins that remove Servio jobs themselves (Vantrel, Sarnox,
// Wexmoor, Tolvrim) in one booted Vorne machine: each one's infection
// planted with its look-alikes, then scanned through the installed service
// twice as root and twice as the console user. Root's scans remove what the
// root-run plugins find (Tolvrim runs as a user only); the user's remove the
// console user's agents that Vantrel and Tolvrim find (Sarnox and Wexmoor run
// as root only). Every second scan finds nothing left (20).
#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/json/json.h"
#include "platform/servio/testing/machine_servio.h"
#include "tests/support/console_user.h"
#include "tests/support/installed_bundle.h"
#include "tests/support/planting.h"
#include "tests/support/plugin_scan.h"

namespace valdrin::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::IsSupersetOf;
using vorne::json::Json;
using namespace std::chrono_literals;

const std::set<std::string> kPlugins = {"Sarnox", "Tolvrim", "Vantrel", "Wexmoor"};

// Each plugin's planting, by plugin.
std::map<std::string, Planting> plantAll() {
  const std::map<std::string, std::string> programs = {{"Sarnox", SARNOX_PLANT_TEST_INFECTION},
                                                       {"Tolvrim", TOLVRIM_PLANT_TEST_INFECTION},
                                                       {"Vantrel", VANTREL_PLANT_TEST_INFECTION},
                                                       {"Wexmoor", WEXMOOR_PLANT_TEST_INFECTION}};
  std::map<std::string, Planting> planted;
  for (const auto& [plugin, program] : programs) {
    planted[plugin] = runPlanting({program});
    EXPECT_EQ(planted[plugin].exitStatus, 0) << plugin << " planting";
  }
  return planted;
}

// The code of each plugin in one scan's reply.
std::map<std::string, int> scan(ScanUser user) {
  const auto reply = Json::parse(scanWithInstalledPlugins(kPlugins, VALDRIN_TEST_CLIENT, VDPluginPriority::All,
                                                          std::chrono::seconds(300), user),
                                 nullptr, false);
  std::map<std::string, int> codes;
  for (const auto& plugin : kPlugins) {
    const auto key = "com.orvel.ValdrinFramework.plugins." + plugin;
    codes[plugin] = reply.is_object() && reply.contains(key) && reply[key].is_number_integer() ? reply[key].get<int>() : -1;
  }
  return codes;
}

bool present(const std::string& path) { return fs::exists(fs::symlink_status(path)); }

// "<uid> <label>" or "<label>" (the system domain, or the console user's
// for a "user-" role or a system agent).
bool loaded(const std::string& item, uid_t fallbackUser, bool systemDomain) {
  const auto [first, rest] = splitFirstWord(item);
  if (!rest.empty()) return vorne::servio::testing::userJobLoaded(static_cast<uid_t>(std::stoul(first)), rest);
  return systemDomain ? vorne::servio::testing::systemJobLoaded(item)
                      : vorne::servio::testing::userJobLoaded(fallbackUser, item);
}

void expectRemoved(const Planting& planting, const std::string& role, const std::string& unloadedRole,
                   bool systemDomain) {
  for (const auto& path : planting.of(role)) EXPECT_FALSE(present(path)) << role << " " << path;
  for (const auto& item : planting.of(unloadedRole)) {
    EXPECT_FALSE(loaded(item, kConsoleUid, systemDomain)) << unloadedRole << " " << item;
  }
}

void expectKept(const Planting& planting, const std::string& role) {
  for (const auto& path : planting.of(role)) EXPECT_TRUE(present(path)) << role << " " << path;
}

std::set<std::string> jobLabelsOf(const std::string& eventName, ScanUser user) {
  return seen(pluginEvents(eventName, user)).jobLabels;
}

TEST(JobPluginsMachineTest, EachPluginRemovesItsJobsAsItsUserAndKeepsTheLookAlikes) {
  for (const auto& plugin : kPlugins) ASSERT_TRUE(fs::exists(kInstalledPluginFolder / plugin)) << plugin;
  auto planted = plantAll();
  ASSERT_FALSE(HasFailure());
  ASSERT_TRUE(vorne::servio::testing::eventually(
      [] { return vorne::servio::testing::systemJobRunning("com.valdrintest.vantrel.daemon"); }, 20s));
  ASSERT_TRUE(vorne::servio::testing::eventually(
      [] { return vorne::servio::testing::userJobRunning(502, "com.valdrintest.sarnox.agent"); }, 20s));

  // Root: Vantrel, Sarnox and Wexmoor remove; Tolvrim does not run its work.
  const std::map<std::string, int> firstRoot = {{"Sarnox", 23}, {"Tolvrim", 20}, {"Vantrel", 23}, {"Wexmoor", 23}};
  EXPECT_EQ(scan(ScanUser::Root), firstRoot);
  expectRemoved(planted["Vantrel"], "removed", "unloaded", true);
  expectRemoved(planted["Sarnox"], "removed", "unloaded", false);
  expectRemoved(planted["Wexmoor"], "removed", "unloaded", false);
  for (const auto& plugin : kPlugins) expectKept(planted[plugin], "kept");
  // What root's scan does not look at stays for the user's.
  expectKept(planted["Vantrel"], "user-removed");
  expectKept(planted["Tolvrim"], "user-removed");
  EXPECT_THAT(jobLabelsOf("Sarnox.Root", ScanUser::Root), IsSupersetOf(planted["Sarnox"].of("reported")));
  EXPECT_THAT(jobLabelsOf("Wexmoor.Root", ScanUser::Root), IsSupersetOf(planted["Wexmoor"].of("reported")));
  EXPECT_EQ(seen(pluginEvents("Vantrel.Root")).completionCode, "ThreatRemediated");

  const std::map<std::string, int> nothingLeft = {{"Sarnox", 20}, {"Tolvrim", 20}, {"Vantrel", 20}, {"Wexmoor", 20}};
  EXPECT_EQ(scan(ScanUser::Root), nothingLeft);

  // The console user: Vantrel's user path and Tolvrim remove; Sarnox and
  // Wexmoor do not run their work.
  const std::map<std::string, int> firstUser = {{"Sarnox", 20}, {"Tolvrim", 23}, {"Vantrel", 23}, {"Wexmoor", 20}};
  EXPECT_EQ(scan(ScanUser::ConsoleUser), firstUser);
  expectRemoved(planted["Vantrel"], "user-removed", "user-unloaded", false);
  expectRemoved(planted["Tolvrim"], "user-removed", "user-unloaded", false);
  for (const auto& plugin : kPlugins) expectKept(planted[plugin], "kept");
  EXPECT_TRUE(present("/bin/sh"));
  EXPECT_THAT(jobLabelsOf("Tolvrim.User", ScanUser::ConsoleUser), IsSupersetOf(planted["Tolvrim"].of("user-reported")));
  EXPECT_EQ(seen(pluginEvents("Tolvrim.User", ScanUser::ConsoleUser)).completionCode, "ThreatRemediated");

  EXPECT_EQ(scan(ScanUser::ConsoleUser), nothingLeft);
}

}  // namespace
}  // namespace valdrin::testing
