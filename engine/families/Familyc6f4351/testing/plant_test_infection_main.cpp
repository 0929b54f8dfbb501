// familyc6f4351-plant-test-infection root|user: lays Familyc6f4351's test
// infection: a device profile whose browser payload's home page carries the
// adware's four query markers two levels deep (a dictionary in a list in the
// payload), and avery's user profile with them at the payload's top. The
// run's profile is printed "planted", the other run's "kept". Kept by both:
// a device profile installed by device management with the same payload,
// and profiles whose home page has three of the markers or whose payload
// carries them under another key.
#include <string>

#include "engine/families/Familyc6f4351/familyc6f4351.h"
#include "engine/families/testing/planting_kit.h"
#include "platform/profiles/profile_store.h"
#include "platform/values/plist_io.h"

namespace {

using namespace valdrin::testing;
namespace fs = std::filesystem;
namespace vp = vorne::profiles;
using vorne::Array;
using vorne::Dictionary;
using vorne::Value;
using Family = valdrin::engine::Familyc6f4351;

const std::string kMarkedHomePage = "https://find.valdrintest.example/search/?asset=7&wtsrc=1&wtguid=2&wtpl=3";
const std::string kThreeMarkers = "https://find.valdrintest.example/search/?asset=7&wtsrc=1&wtguid=2";

Dictionary profile(const std::string& identifier, Dictionary payload) {
  return Dictionary{{vp::kIdentifierKey, Value(identifier)},
                    {vp::kDisplayNameKey, Value("Valdrin test profile " + identifier)},
                    {vp::kContentKey, Value(Array{Value(std::move(payload))})}};
}

Dictionary payload(const std::string& identifier, Dictionary settings) {
  settings.emplace("PayloadIdentifier", Value(identifier));
  settings.emplace("PayloadType", Value("com.orvel.Lorwyn"));
  return settings;
}

// The home page two levels down: a dictionary in a list in the payload.
Dictionary nestedHomePage(const std::string& homePage) {
  return Dictionary{{"Browsers", Value(Array{Value(Dictionary{{Family::kHomePageKey, Value(homePage)}})})}};
}

void plant(PlantedRun run) {
  const PlantUser user = consoleUser();
  const fs::path device = layDeviceProfile(
      profile("valdrintest.c6f4351.device", payload("valdrintest.c6f4351.device.browser", nestedHomePage(kMarkedHomePage))),
      false);
  const fs::path managed = layDeviceProfile(
      profile("valdrintest.c6f4351.managed", payload("valdrintest.c6f4351.managed.browser", nestedHomePage(kMarkedHomePage))),
      true);
  const fs::path deviceThree = layDeviceProfile(
      profile("valdrintest.c6f4351.three", payload("valdrintest.c6f4351.three.browser", nestedHomePage(kThreeMarkers))),
      false);
  const fs::path otherKey = layDeviceProfile(
      profile("valdrintest.c6f4351.startpage",
              payload("valdrintest.c6f4351.startpage.browser", Dictionary{{"StartPage", Value(kMarkedHomePage)}})),
      false);
  const fs::path userProfile = layUserProfile(
      profile("valdrintest.c6f4351.user",
              payload("valdrintest.c6f4351.user.browser", Dictionary{{Family::kHomePageKey, Value(kMarkedHomePage)}})),
      user);
  const fs::path userThree = layUserProfile(
      profile("valdrintest.c6f4351.user.three",
              payload("valdrintest.c6f4351.user.three.browser", Dictionary{{Family::kHomePageKey, Value(kThreeMarkers)}})),
      user);

  const bool rootRun = run == PlantedRun::Root;
  rootRun ? printPlanted(device) : printKept(device);
  rootRun ? printKept(userProfile) : printPlanted(userProfile);
  for (const auto& path : {managed, deviceThree, otherKey, userThree}) printKept(path);
}

}  // namespace

int main(int argc, char** argv) { return runPlanting("familyc6f4351-plant-test-infection", argc, argv, plant); }
