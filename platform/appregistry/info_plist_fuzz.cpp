// Whoever installs an application writes its Info.plist and those of its
// extensions: any bytes there must give records or warnings, never crash.
// The bundle lives in a folder this run makes and removes.

#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/appregistry/app_registry.h"

namespace {

// Never destroyed: the exit handler that removes the folder runs after the
// destructors of statics made before it was registered.
const std::string& folder() {
  static const std::string* path = [] {
    auto* pattern = new std::string((std::filesystem::temp_directory_path() / "info_plist_fuzz.XXXXXX").string());
    if (mkdtemp(pattern->data()) == nullptr) abort();
    atexit([] { std::filesystem::remove_all(folder()); });
    std::filesystem::create_directories(*pattern + "/Fuzz.app/Contents/PlugIns/Fuzz.appex");
    return pattern;
  }();
  return *path;
}

void write(const std::string& path, const std::uint8_t* data, std::size_t size) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bundle = folder() + "/Fuzz.app";
  // The application's own and an extension's, which is read by another path.
  write(bundle + "/Contents/Info.plist", data, size);
  write(bundle + "/Contents/PlugIns/Fuzz.appex/Info.plist", data, size);
  std::vector<std::string> warnings;
  try {
    vorne::apps::recordsForApplication(bundle, warnings);
  } catch (const vorne::apps::RegistryError&) {
  }
  return 0;
}
