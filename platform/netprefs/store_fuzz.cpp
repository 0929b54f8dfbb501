// The network store is a property list that a tool of any user with the
// right to write it may have left in any shape: any bytes must read as
// services and protocols or give an error, never crash. The store lives in a
// folder this run makes and removes.

#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/netprefs/preferences.h"

namespace {

// Never destroyed: the exit handler that removes the folder runs after the
// destructors of statics made before it was registered.
const std::string& folder() {
  static const std::string* path = [] {
    auto* pattern = new std::string((std::filesystem::temp_directory_path() / "netprefs_fuzz.XXXXXX").string());
    if (mkdtemp(pattern->data()) == nullptr) abort();
    atexit([] { std::filesystem::remove_all(folder()); });
    return pattern;
  }();
  return *path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vorne::netprefs;
  {
    std::ofstream store(folder() + "/" + kStoreFileName, std::ios::binary | std::ios::trunc);
    store.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  const auto preferences = Preferences::create("fuzz", folder());
  const auto services = preferences->copyAllNetworkServices();
  if (!services) return 0;
  for (const auto& service : *services) {
    service->description();
    for (ProtocolType type : {ProtocolType::Proxies, ProtocolType::DNS}) {
      if (const auto protocol = service->copyProtocol(type)) protocol->configuration();
    }
  }
  return 0;
}
