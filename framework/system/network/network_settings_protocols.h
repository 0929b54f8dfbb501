#pragma once
// The network-settings API's protocols: the proxy and DNS settings of the
// system's network services, each of which can be switched off or removed.
// The remediation language's proxy stage works through these only.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/system/process/internet_address.h"

namespace valdrin {

// Declaration order is the order of the cases; Unknown is never reported.
enum class VDProxyType { Unknown, HTTP, HTTPS, SOCKS, ProxyAutoConfiguration };

// A URL as the settings hold it: its text and the parts the API answers with.
struct VDURL {
  std::string absoluteString;
  std::string scheme;               // empty for a relative reference
  std::optional<std::string> host;  // without the brackets of an IPv6 literal
  std::optional<std::int64_t> port;

  friend bool operator==(const VDURL&, const VDURL&) = default;
};

class VDProxyProtocol {
 public:
  virtual ~VDProxyProtocol() = default;
  virtual std::string description() const = 0;
  virtual std::shared_ptr<VDInternetHostnameProtocol> getHost() = 0;
  virtual std::int64_t getPort() = 0;
  virtual VDProxyType getType() const = 0;
  virtual bool isEnabled() = 0;
  // Both write the service's configuration back and put it into force, or throw.
  virtual void remove() = 0;
  virtual void disable() = 0;
};

class VDProxyAutoConfigurationProtocol : public VDProxyProtocol {
 public:
  virtual VDURL getURL() = 0;
  virtual std::optional<std::string> getJavaScript() = 0;
};

class VDDNSServerProtocol {
 public:
  virtual ~VDDNSServerProtocol() = default;
  virtual std::vector<std::shared_ptr<VDInternetAddressProtocol>> getAddresses() = 0;
  virtual std::optional<std::int64_t> getPort() = 0;
  virtual void remove() = 0;
};

class ValdrinPluginAPINetworkSettingsProtocol {
 public:
  virtual ~ValdrinPluginAPINetworkSettingsProtocol() = default;
  virtual std::vector<std::shared_ptr<VDDNSServerProtocol>> getDNSServers() = 0;
  virtual std::vector<std::shared_ptr<VDProxyProtocol>> getProxies() = 0;
  virtual std::vector<std::shared_ptr<VDProxyAutoConfigurationProtocol>> getProxyAutoConfigurations() = 0;
};

// Whether two proxy host names name the same host. Host names are
// case-insensitive, so ASCII letters compare without case ("LocalHost" is
// "localhost"); every other byte compares exactly.
inline bool sameHostName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace valdrin
