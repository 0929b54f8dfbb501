#pragma once
// The DNS servers of a network service.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/system/network/system_preferences.h"

namespace valdrin {

class VDDNSServer : public VDNetworkServiceConfigurable, public VDDNSServerProtocol {
 public:
  VDDNSServer(std::shared_ptr<VDNetworkService> service, std::shared_ptr<vorne::netprefs::NetworkProtocol> proto);

  // "VDDNSServer[" + first address + port + "]" (missing ones as "nil").
  std::string description() const;
  // One address per string of the server list; empty (and logged) without one.
  std::vector<std::shared_ptr<VDInternetAddressProtocol>> getAddresses() override;
  // None (and logged) without a port entry.
  std::optional<std::int64_t> getPort() override;
  // The server-address and server-port entries removed; every other entry stays.
  void remove() override;

 private:
  std::vector<std::string> addressTexts() const;
  std::optional<std::int64_t> port() const;
};

}  // namespace valdrin
