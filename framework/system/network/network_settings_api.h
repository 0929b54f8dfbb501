#pragma once
// The network-settings API: the proxy and DNS settings of every network
// service, each read through a fresh preferences handle.

#include <memory>
#include <vector>

#include "framework/system/network/network_settings_protocols.h"

namespace valdrin {

class ValdrinPluginAPINetworSettingsAPI : public ValdrinPluginAPINetworkSettingsProtocol {
 public:
  ValdrinPluginAPINetworSettingsAPI() = default;

  // Errors of the handle or of the service list propagate.
  std::vector<std::shared_ptr<VDDNSServerProtocol>> getDNSServers() override;
  // The settings of every service in order; any error makes the call throw.
  std::vector<std::shared_ptr<VDProxyProtocol>> getProxies() override;
  std::vector<std::shared_ptr<VDProxyAutoConfigurationProtocol>> getProxyAutoConfigurations() override;
};

}  // namespace valdrin
