#pragma once
// The proxy auto-configuration of a network service: a script's URL or the
// script itself.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "framework/system/network/system_preferences.h"

namespace valdrin {

class VDProxyAutoConfiguration : public VDNetworkServiceConfigurable, public VDProxyAutoConfigurationProtocol {
 public:
  VDProxyAutoConfiguration(std::shared_ptr<VDNetworkService> service,
                           std::shared_ptr<vorne::netprefs::NetworkProtocol> proto);

  // APIError when the URL entry is missing, GenericFailure when it is no URL.
  VDURL getURL() override;
  std::optional<std::string> getJavaScript() override;
  // The URL's host; GenericFailure when it has none.
  std::shared_ptr<VDInternetHostnameProtocol> getHost() override;
  // The URL's own port, else 80 for "http" and 443 for "https"; APIError otherwise.
  std::int64_t getPort() override;
  VDProxyType getType() const override { return VDProxyType::ProxyAutoConfiguration; }
  bool isEnabled() override;
  // The enable, URL and script entries removed; every other entry stays.
  void remove() override;
  void disable() override;
  std::string description() const override { return "VDProxyAutoConfiguration[]"; }
};

}  // namespace valdrin
