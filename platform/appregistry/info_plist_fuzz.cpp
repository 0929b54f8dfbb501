// Whoever installs an application writes its Info.plist and those of its
// extensions: any bytes there must give records or warnings, never crash.
// The bundle lives in a folder this run makes and removes.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/appregistry/app_registry.h"
#include "tests/support/fuzz_folder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using valdrin::testing::writeFuzzFile;
  static const std::string bundle = [] {
    std::string path = valdrin::testing::fuzzFolder() + "/Fuzz.app";
    std::filesystem::create_directories(path + "/Contents/PlugIns/Fuzz.appex");
    return path;
  }();
  // The application's own and an extension's, which is read by another path.
  writeFuzzFile(bundle + "/Contents/Info.plist", data, size);
  writeFuzzFile(bundle + "/Contents/PlugIns/Fuzz.appex/Info.plist", data, size);
  std::vector<std::string> warnings;
  try {
    vorne::apps::recordsForApplication(bundle, warnings);
  } catch (const vorne::apps::RegistryError&) {
  }
  return 0;
}
