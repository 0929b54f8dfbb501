// The network store is a property list that a tool of any user with the
// right to write it may have left in any shape: any bytes must read as
// services and protocols or give an error, never crash. The store lives in a
// folder this run makes and removes.

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/netprefs/preferences.h"
#include "tests/support/fuzz_folder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vorne::netprefs;
  const std::string& folder = valdrin::testing::fuzzFolder();
  valdrin::testing::writeFuzzFile(folder + "/" + kStoreFileName, data, size);
  const auto preferences = Preferences::create("fuzz", folder);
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
