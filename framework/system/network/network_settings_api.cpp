/*
 * Flattens the per-service DNS and proxy settings into single lists, keeping the order of the
 * services and the order within each. Nothing is caught, so an error in one service discards what
 * was already gathered. The auto-configuration query is a filter over the full proxy list and
 * therefore fails whenever that list does.
 */
#include "framework/system/network/network_settings_api.h"

#include "framework/system/network/system_preferences.h"

namespace valdrin {

std::vector<std::shared_ptr<VDDNSServerProtocol>> ValdrinPluginAPINetworSettingsAPI::getDNSServers() {
  std::vector<std::shared_ptr<VDDNSServerProtocol>> result;
  for (const auto& service : VDSystemPreferences().getNetworkServices()) {
    for (auto& server : service->dnsServers()) result.push_back(std::move(server));
  }
  return result;
}

std::vector<std::shared_ptr<VDProxyProtocol>> ValdrinPluginAPINetworSettingsAPI::getProxies() {
  std::vector<std::shared_ptr<VDProxyProtocol>> result;
  for (const auto& service : VDSystemPreferences().getNetworkServices()) {
    for (auto& proxy : service->proxies()) result.push_back(std::move(proxy));
  }
  return result;
}

std::vector<std::shared_ptr<VDProxyAutoConfigurationProtocol>>
ValdrinPluginAPINetworSettingsAPI::getProxyAutoConfigurations() {
  std::vector<std::shared_ptr<VDProxyAutoConfigurationProtocol>> result;
  for (const auto& proxy : getProxies()) {
    if (proxy->getType() != VDProxyType::ProxyAutoConfiguration) continue;
    // The type check alone does not give access to the URL and script methods; an object that
    // reports the type without implementing the interface is left out.
    if (auto configuration = std::dynamic_pointer_cast<VDProxyAutoConfigurationProtocol>(proxy)) {
      result.push_back(std::move(configuration));
    }
  }
  return result;
}

}  // namespace valdrin
