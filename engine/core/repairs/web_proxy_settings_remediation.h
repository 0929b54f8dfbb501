#pragma once
// Turns off the web, secure-web and SOCKS proxies a family's ProxyUtil found
// pointing at the family's own hosts and ports.

#include <string>

#include "engine/core/remediation/remediation.h"
#include "engine/utilities/proxy/proxy_util.h"

namespace valdrin::engine {

class GenericWebProxySettingsRemediation : public Remediation {
 public:
  // `pUtilObj`: the ProxyUtil whose check found the proxies. needsRemediation is set.
  GenericWebProxySettingsRemediation(std::string family, ProxyUtil pUtilObj);

  const ProxyUtil& pUtilObj() const { return pUtilObj_; }
  ProxyUtil& pUtilObj() { return pUtilObj_; }
  void setPUtilObj(ProxyUtil proxyUtil) { pUtilObj_ = std::move(proxyUtil); }

  // Under the network-preferences lock (never waited for), removes the
  // enable flag of each proxy the check matched, on the service where it
  // matched, when its kind is flagged and it is still on: a proxy the user
  // set up on another service stays. Host and port entries stay. Commits and
  // applies once. Records ("Proxy settings", "Action") when that worked, else
  // ("Proxy settings", "Action failed") with its file-action record (a failed
  // commit or apply also writes an error record). Clears needsRemediation.
  void remediate() override;

 private:
  ProxyUtil pUtilObj_;
};

}  // namespace valdrin::engine
