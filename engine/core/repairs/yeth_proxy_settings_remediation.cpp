/*
 * Removes one particular proxy auto-configuration from the network services that use it. With the
 * lock held, each service is examined and, if it qualifies, given a cleaned dictionary on the
 * shared handle; a single commit and apply then covers them all.
 */
#include "engine/core/repairs/yeth_proxy_settings_remediation.h"

#include "engine/core/remediation/action_texts.h"
#include "engine/core/repairs/network_settings_edit.h"
#include "engine/core/repairs/yeth_autoconfig.h"
#include "engine/utilities/proxy/network_preferences.h"
#include "platform/netprefs/keys.h"

namespace valdrin::engine {
namespace {

constexpr const char* kProxySettingsLabel = "Proxy settings";

namespace keys = vorne::netprefs::keys;

// Drops the auto-configuration of one service when it is Yeth's.
void removeYethAutoConfig(vorne::netprefs::NetworkService& service) {
  auto proxies = network_settings::protocolConfiguration(service, vorne::netprefs::ProtocolType::Proxies);
  if (!proxies) return;
  // There are three outcomes: no readable flag ends quietly, a flag that is off is logged and
  // left, and only a flag that is on leads to the address test.
  const auto enabled =
      networkPreferencesFlag(network_settings::entry(proxies->configuration, keys::kProxyAutoConfigEnable));
  if (!enabled) return;
  if (!*enabled) {
    verboseLog("Proxy autoconfig is not enabled for service ");
    return;
  }
  const vorne::Value* url = network_settings::entry(proxies->configuration, keys::kProxyAutoConfigURLString);
  // An enabled auto-configuration with another address stays. A script name of ten letters or
  // digits on port 5555 matches, for instance, while one of nine does not.
  if (url == nullptr || url->asString() == nullptr || !isYethAutoConfigURL(*url->asString())) return;
  vorne::Dictionary cleaned = proxies->configuration;
  cleaned.erase(keys::kProxyAutoConfigEnable);
  cleaned.erase(keys::kProxyAutoConfigURLString);
  // A service that cannot be changed keeps its setting; the others still go.
  proxies->protocol->setConfiguration(std::move(cleaned));
}

}  // namespace

YethProxySettingsRemediation::YethProxySettingsRemediation(std::string family) : Remediation(std::move(family)) {
  setNeedsRemediation(true);
}

void YethProxySettingsRemediation::remediate() {
  if (const auto preferences = network_settings::openPreferences()) {
    // The lock is taken before the services are read and held until after the apply, so the
    // dictionaries written back are based on current settings.
    if (!preferences->lock()) {
      recordAction(kProxySettingsLabel, actionFailedText);
    } else {
      if (const auto services = preferences->copyAllNetworkServices()) {
        for (const auto& service : *services) removeYethAutoConfig(*service);
      }
      network_settings::commitAndApply(*preferences, malwareFamily(), "the proxy settings");
      preferences->unlock();
      actionRecord().emplace_back(kProxySettingsLabel, std::string(actionText));
    }
  }
  setNeedsRemediation(false);
}

}  // namespace valdrin::engine
