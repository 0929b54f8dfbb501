// The engine's runs over both Yeth families' test infections in one Vorne
// machine under the built servio: both laid for the root run, the root run
// (and a second one), then laid again for the user run and the console
// user's run (and a second one). Each run must remove or reset exactly what
// its plantings printed, keep every look-alike and the other run's entries,
// end the jobs it unloaded and write one family record per variant; the
// second run of each kind writes none.

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "engine/core/repairs/hosts_file_remediation.h"
#include "engine/families/testing/engine_runs.h"
#include "engine/utilities/keychain/keychain_utilities.h"
#include "platform/netprefs/keys.h"
#include "platform/netprefs/preferences.h"
#include "platform/servio/testing/machine_servio.h"
#include "platform/values/plist_io.h"
#include "tests/support/console_user.h"
#include "tests/support/planting.h"

namespace valdrin::engine {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
namespace servio = vorne::servio::testing;
namespace keys = vorne::netprefs::keys;
using valdrin::testing::Planting;

const std::map<std::string, const char*> kPlantings = {
    {"UVQ.Yeth.A", YETHFAMILYA_PLANT_TEST_INFECTION},
    {"UVQ.Yeth.C", YETHFAMILYC_PLANT_TEST_INFECTION},
};

bool exists(const std::string& path) { return fs::exists(fs::symlink_status(path)); }

std::string fileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

vorne::Data bytesOfHex(const std::string& hex) {
  vorne::Data bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(std::stoi(hex.substr(i, 2), nullptr, 16));
  return bytes;
}

// The proxies of a service of the system's network preferences.
vorne::Dictionary proxiesOf(const std::string& serviceID) {
  const auto preferences = vorne::netprefs::Preferences::create("valdrintest.check");
  const vorne::Dictionary* service = preferences ? preferences->serviceEntry(serviceID) : nullptr;
  if (service == nullptr || !service->contains("Proxies")) return {};
  const vorne::Dictionary* proxies = service->at("Proxies").asDictionary();
  return proxies ? *proxies : vorne::Dictionary{};
}

// What a planting printed that the run must have done, checked after it.
void expectDone(const std::string& family, const Planting& planting, const char* run) {
  for (const auto& path : planting.of("planted")) EXPECT_FALSE(exists(path)) << run << family << " left " << path;
  for (const auto& path : planting.of("kept")) EXPECT_TRUE(exists(path)) << run << family << " removed " << path;
  for (const auto& running : planting.of("running")) {
    const pid_t pid = std::stoi(valdrin::testing::splitFirstWord(running).first);
    EXPECT_TRUE(servio::eventually([pid] { return ::kill(pid, 0) != 0; }, 20s)) << run << family << " " << running;
  }
  for (const auto& serial : planting.of("certificate-removed")) {
    EXPECT_FALSE(KeychainUtilities::isCertificateInstalled(bytesOfHex(serial))) << run << family << " " << serial;
  }
  for (const auto& serial : planting.of("certificate-kept")) {
    EXPECT_TRUE(KeychainUtilities::isCertificateInstalled(bytesOfHex(serial))) << run << family << " " << serial;
  }
  for (const auto& service : planting.of("autoconfig-removed")) {
    const auto proxies = proxiesOf(service);
    EXPECT_FALSE(proxies.contains(keys::kProxyAutoConfigEnable) || proxies.contains(keys::kProxyAutoConfigURLString))
        << run << family << " " << service;
  }
  for (const auto& service : planting.of("autoconfig-kept")) {
    const auto proxies = proxiesOf(service);
    EXPECT_TRUE(proxies.contains(keys::kProxyAutoConfigEnable) && proxies.contains(keys::kProxyAutoConfigURLString))
        << run << family << " " << service;
  }
  for (const auto& hosts : planting.of("hosts-reset")) EXPECT_EQ(fileText(hosts), kDefaultHostsText) << run << family;
  for (const auto& path : planting.of("preferences-reset")) {
    // Every key the malware set is gone; what else the file held stays.
    EXPECT_EQ(vorne::readPropertyList(fileText(path)), vorne::Value(vorne::Dictionary{{"ValdrinTestKept", "stays"}}))
        << run << family << " " << path;
  }
}

void plantAndRun(bool isRoot) {
  const uid_t writer = isRoot ? 0 : valdrin::testing::kConsoleUid;
  const char* run = isRoot ? "root run: " : "user run: ";
  std::map<std::string, Planting> plantings;
  std::map<std::string, int> recordsBefore;
  for (const auto& [family, program] : kPlantings) {
    auto planting = valdrin::testing::runPlanting({program, isRoot ? "root" : "user"});
    ASSERT_EQ(planting.exitStatus, 0) << program;
    // Each run has something of its own to do, so the checks below are not empty.
    for (const char* role : isRoot ? std::vector<const char*>{"certificate-removed", "autoconfig-removed", "autoconfig-kept"}
                                   : std::vector<const char*>{"planted", "running"}) {
      EXPECT_FALSE(planting.of(role).empty()) << run << family << " printed no " << role;
    }
    plantings[family] = std::move(planting);
    recordsBefore[family] = testing::familyRecordCount(family, writer);
  }

  testing::runEngineInChild(isRoot, /*withHeuristics=*/false);
  for (const auto& [family, planting] : plantings) {
    expectDone(family, planting, run);
    EXPECT_EQ(testing::familyRecordCount(family, writer) - recordsBefore[family], 1) << run << family;
  }

  // Nothing is left for a second run to find.
  testing::runEngineInChild(isRoot, /*withHeuristics=*/false);
  for (const auto& [family, planting] : plantings) {
    EXPECT_EQ(testing::familyRecordCount(family, writer) - recordsBefore[family], 1) << run << "second run, " << family;
  }
}

TEST(YethFamiliesMachine, EachRunRepairsItsOwnItemsAndLeavesEveryLookAlike) {
  // The installed scheduler's jobs stay out: a scan of theirs would run the
  // engine beside the test's own runs.
  servio::takeOutJobFiles("com.orvel.Valdrin.");
  servio::installProgram(SERVIOCTL_PROGRAM, "/usr/bin/servioctl");
  servio::RunningServio running(SERVIO_PROGRAM);
  {
    SCOPED_TRACE("root run");
    plantAndRun(true);
  }
  {
    SCOPED_TRACE("user run");
    plantAndRun(false);
  }
}

}  // namespace
}  // namespace valdrin::engine
