// family0848586-plant-test-infection root|user: lays Family0848586's test
// infection, for a machine set to a release before the profile service: a
// device profile whose browser payload (its identifier holding the marker
// word) sets a home page carrying the adware's query markers, as the
// machine's profiler reports it. The family runs as root only, so the
// profile is "planted" for the root run and "kept" for the user run. Kept
// by both: a browser payload whose markers stand under another key than
// "HomePage", one whose identifier has the word in lower case, and another
// payload type with the same settings.
#include <algorithm>
#include <cctype>
#include <string>

#include "engine/families/Family0848586/family0848586.h"
#include "engine/families/testing/planting_kit.h"
#include "platform/profiles/profile_store.h"

namespace {

using namespace valdrin::testing;
namespace fs = std::filesystem;
namespace vp = vorne::profiles;
using vorne::Array;
using vorne::Dictionary;
using vorne::Value;
using Family = valdrin::engine::Family0848586;

const std::string kMarkedHomePage = "https://find.valdrintest.example/search/?asset=7&wtsrc=1&wtguid=2&wtpl=3";

fs::path installDevice(const std::string& identifier, const std::string& payloadType,
                       const std::string& payloadIdentifier, const std::string& key) {
  const Dictionary payload{{"PayloadIdentifier", Value(payloadIdentifier)},
                           {"PayloadType", Value(payloadType)},
                           {key, Value(kMarkedHomePage)}};
  return layDeviceProfile(Dictionary{{vp::kIdentifierKey, Value(identifier)},
                                     {vp::kContentKey, Value(Array{Value(payload)})}});
}

void plant(PlantedRun run) {
  const std::string word = Family::kPayloadIdentifierMarker;
  std::string lowerWord = word;
  std::transform(lowerWord.begin(), lowerWord.end(), lowerWord.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  const fs::path infected = installDevice("valdrintest.0848586.browser", Family::kBrowserPayloadType,
                                          "valdrintest." + word + ".homepage", "HomePage");
  const fs::path otherKey = installDevice("valdrintest.0848586.startpage", Family::kBrowserPayloadType,
                                          "valdrintest." + word + ".startpage", "StartPage");
  const fs::path lowerCase = installDevice("valdrintest.0848586.lowercase", Family::kBrowserPayloadType,
                                           "valdrintest." + lowerWord + ".homepage", "HomePage");
  const fs::path otherType = installDevice("valdrintest.0848586.othertype", "com.orvel.Other",
                                           "valdrintest." + word + ".other", "HomePage");
  run == PlantedRun::Root ? printPlanted(infected) : printKept(infected);
  for (const auto& path : {otherKey, lowerCase, otherType}) printKept(path);
}

}  // namespace

int main(int argc, char** argv) { return runPlanting("family0848586-plant-test-infection", argc, argv, plant); }
