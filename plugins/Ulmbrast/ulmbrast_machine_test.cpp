// Ulmbrast in a Vorne machine, run by the installed service: planted once,
// scanned as root (the registered application whose archive matches, and
// root's own stray archives, a link among them, found by the whole-machine
// metadata search) and then as the console user (the user's own stray
// archive); the look-alikes and the link's target stay, and a second scan
// finds nothing. The bundle keeps the installed Ulmbrast alone, so the
// replies, the events and the detections are its own.
#include <fstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/endpointsecurity/endpoint_security.h"
#include "platform/json/json.h"
#include "plugins/frame/testing/root_then_user_scan.h"

namespace {

using ::testing::Contains;

// The paths of the malware-detected notifications, in order.
std::vector<std::string> detectedPaths() {
  std::vector<std::string> paths;
  std::ifstream in(vorne::endpointsecurity::kEndpointSecuritySinkPath);
  for (std::string line; std::getline(in, line);) {
    const auto record = vorne::json::Json::parse(line, nullptr, false);
    if (record.is_object() && record.value("event", "") == "malware_detected") paths.push_back(record.value("path", ""));
  }
  return paths;
}

TEST(UlmbrastMachineTest, RootRemovesTheApplicationAndItsOwnArchivesAndTheUserHerOwn) {
  const auto planted = valdrin::testing::runPlanting({ULMBRAST_PLANT_TEST_INFECTION});
  ASSERT_EQ(planted.of("removed").size(), 3u);
  valdrin::testing::RootThenUserScan scan{"Ulmbrast", "ULMBRAST.Root", VALDRIN_TEST_CLIENT,
                                          std::chrono::minutes(5)};
  // One detection per matching rule, with the archive's path: the
  // application's archive, root's stray one and the link.
  scan.afterRootScan = [](const valdrin::testing::Planting& planted) {
    const auto removed = planted.of("removed");
    const auto detected = detectedPaths();
    EXPECT_EQ(detected.size(), 6u);
    EXPECT_THAT(detected, Contains(removed[0] + "/Contents/Resources/app.vpak"));
    EXPECT_THAT(detected, Contains(removed[1]));
    EXPECT_THAT(detected, Contains(removed[2]));
  };
  scan.run(planted);
}

}  // namespace
