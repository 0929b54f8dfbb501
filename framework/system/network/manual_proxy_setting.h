#pragma once
// The HTTP, HTTPS and SOCKS proxy settings of a network service: each works
// on its own enable flag, host and port entries and leaves the rest alone.

#include <cstdint>
#include <memory>
#include <string>

#include "framework/system/network/system_preferences.h"

namespace valdrin {

// What tells one kind of manually set proxy from another.
struct VDManualProxyKind {
  VDProxyType type;
  const char* enableKey;
  const char* hostKey;
  const char* portKey;
  const char* descriptionPrefix;  // log readers match these as they stand
  const char* emptyDescription;   // when the host or the port cannot be read
};

class VDManualProxySetting : public VDNetworkServiceConfigurable, public VDProxyProtocol {
 public:
  VDManualProxySetting(const VDManualProxyKind& kind, std::shared_ptr<VDNetworkService> service,
                       std::shared_ptr<vorne::netprefs::NetworkProtocol> proto);

  VDProxyType getType() const override { return kind_.type; }
  std::string description() const override;
  // Each reads the configuration first; a missing (or mistyped) entry is APIError.
  std::shared_ptr<VDInternetHostnameProtocol> getHost() override;
  std::int64_t getPort() override;
  bool isEnabled() override;
  // The enable flag set to 0; every other entry stays.
  void disable() override;
  // The kind's enable, host and port entries removed; every other entry stays.
  void remove() override;

 private:
  std::string hostName() const;
  std::int64_t port() const;

  const VDManualProxyKind& kind_;
};

class VDHTTPProxySetting : public VDManualProxySetting {
 public:
  VDHTTPProxySetting(std::shared_ptr<VDNetworkService> service, std::shared_ptr<vorne::netprefs::NetworkProtocol> proto);
};

class VDHTTPSProxySetting : public VDManualProxySetting {
 public:
  VDHTTPSProxySetting(std::shared_ptr<VDNetworkService> service,
                      std::shared_ptr<vorne::netprefs::NetworkProtocol> proto);
};

class VDSOCKSProxy : public VDManualProxySetting {
 public:
  VDSOCKSProxy(std::shared_ptr<VDNetworkService> service, std::shared_ptr<vorne::netprefs::NetworkProtocol> proto);
};

}  // namespace valdrin
