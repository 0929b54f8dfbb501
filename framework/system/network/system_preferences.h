#pragma once
// The system's network preferences as the settings classes see them: one
// handle per listing, its network services, and the configuration of one
// protocol of a service, read and written through that handle.

#include <memory>
#include <string>
#include <vector>

#include "framework/runtime/logger/logger.h"
#include "framework/system/network/network_settings_protocols.h"
#include "platform/netprefs/preferences.h"
#include "platform/values/value.h"

namespace valdrin {

// The client name every handle is opened with.
inline constexpr const char* kNetworkPreferencesClientName = "com.orvel.Valdrin";

class VDNetworkService;

class VDSystemPreferences {
 public:
  // Opens a new handle; APIError when the platform gives none.
  VDSystemPreferences();

  std::shared_ptr<vorne::netprefs::Preferences> prefs() const { return prefs_; }
  void setPrefs(std::shared_ptr<vorne::netprefs::Preferences> prefs) { prefs_ = std::move(prefs); }

  // Every network service in the platform's order; APIError when the
  // platform gives no list (an unreadable or corrupt store).
  std::vector<std::shared_ptr<VDNetworkService>> getNetworkServices();

 private:
  VDLogger logger_{"VDSystemPreferences"};
  std::shared_ptr<vorne::netprefs::Preferences> prefs_;
};

class VDNetworkService : public std::enable_shared_from_this<VDNetworkService> {
 public:
  VDNetworkService(std::shared_ptr<vorne::netprefs::Preferences> prefs,
                   std::shared_ptr<vorne::netprefs::NetworkService> service);

  std::shared_ptr<vorne::netprefs::Preferences> prefs() const { return prefs_; }
  void setPrefs(std::shared_ptr<vorne::netprefs::Preferences> prefs) { prefs_ = std::move(prefs); }
  std::shared_ptr<vorne::netprefs::NetworkService> service() const { return service_; }
  void setService(std::shared_ptr<vorne::netprefs::NetworkService> service) { service_ = std::move(service); }
  VDLogger& logger() { return logger_; }
  void setLogger(VDLogger logger) { logger_ = std::move(logger); }

  // One setting per enabled kind (HTTP, HTTPS, SOCKS, auto-configuration, in
  // that order); a configuration that cannot be read throws.
  std::vector<std::shared_ptr<VDProxyProtocol>> proxies();
  // The service's DNS setting, when its configuration can be read and holds anything.
  std::vector<std::shared_ptr<VDDNSServerProtocol>> dnsServers();

 private:
  std::shared_ptr<vorne::netprefs::NetworkProtocol> protocolOf(vorne::netprefs::ProtocolType type) const;
  void logUnknownProxyType(const vorne::netprefs::NetworkProtocol& proto, const vorne::Dictionary& configuration);

  std::shared_ptr<vorne::netprefs::Preferences> prefs_;
  std::shared_ptr<vorne::netprefs::NetworkService> service_;
  VDLogger logger_{"VDNetworkService"};
};

class VDNetworkServiceConfigurable {
 public:
  VDNetworkServiceConfigurable(std::shared_ptr<VDNetworkService> service,
                               std::shared_ptr<vorne::netprefs::NetworkProtocol> proto);
  virtual ~VDNetworkServiceConfigurable() = default;

  VDLogger& logger() const { return logger_; }
  void setLogger(VDLogger logger) { logger_ = std::move(logger); }
  std::shared_ptr<VDNetworkService> service() const { return service_; }
  void setService(std::shared_ptr<VDNetworkService> service) { service_ = std::move(service); }
  std::shared_ptr<vorne::netprefs::NetworkProtocol> proto() const { return proto_; }
  void setProto(std::shared_ptr<vorne::netprefs::NetworkProtocol> proto) { proto_ = std::move(proto); }

  // The configuration as the service's handle sees it now; APIError when
  // the platform has none and says why, empty when it has none and no error.
  vorne::Dictionary getConfiguration() const;
  // Writes the complete configuration: lock (never waiting), set, commit,
  // apply, unlock. The lock is released on every path. Throws CouldNotLock,
  // NoPermission (code 1003) or GenericFailure, and never reports success for
  // a change that did not reach the store or was not put into force.
  void setConfiguration(const vorne::Dictionary& configuration) const;

 private:
  mutable VDLogger logger_{"VDNetworkServiceConfigurable"};
  std::shared_ptr<VDNetworkService> service_;
  std::shared_ptr<vorne::netprefs::NetworkProtocol> proto_;
};

// Whether an enable flag counts as on: a number equal to 1.
bool isFlagOn(const vorne::Dictionary& configuration, const char* key);
// The configuration as one line of text, for the log.
std::string describeConfiguration(const vorne::Dictionary& configuration);

}  // namespace valdrin
