/*
 * Switches off proxies that an earlier check matched, by erasing their enable flags from the
 * services concerned. The stored ProxyUtil supplies both the matches and the per-kind flags, and a
 * proxy must pass both tests. Edits are set service by service on one locked handle and take
 * effect together in a single commit and apply, whose result decides the action that is recorded.
 */
#include "engine/core/repairs/web_proxy_settings_remediation.h"

#include "engine/core/remediation/action_texts.h"
#include "engine/core/repairs/network_settings_edit.h"
#include "engine/utilities/proxy/network_preferences.h"

namespace valdrin::engine {
namespace {

constexpr const char* kWebProxyLabel = "Proxy settings";

// A value outside the three enumerators counts as not flagged.
bool kindFlagged(const ProxyUtil& proxyUtil, ProxyUtil::Kind kind) {
  switch (kind) {
    case ProxyUtil::Kind::http:
      return proxyUtil.HTTPPROXY;
    case ProxyUtil::Kind::https:
      return proxyUtil.HTTPSPROXY;
    case ProxyUtil::Kind::socks:
      return proxyUtil.SOCKSPROXY;
  }
  return false;
}

// Turns off, on one service, the matched kinds that are flagged and still on.
void turnOffMatchedProxies(vorne::netprefs::NetworkService& service, const ProxyUtil& proxyUtil) {
  auto proxies = network_settings::protocolConfiguration(service, vorne::netprefs::ProtocolType::Proxies);
  if (!proxies) return;
  // Edits gather in one copy, so two matches on a service still end in one setConfiguration call,
  // and a service with nothing to turn off is not set at all.
  vorne::Dictionary changed = proxies->configuration;
  bool turnedOff = false;
  for (const auto& match : proxyUtil.matches) {
    if (match.serviceID != service.serviceID() || !kindFlagged(proxyUtil, match.kind)) continue;
    const char* enableKey = ProxyUtil::enableKey(match.kind);
    // An empty answer and false both skip the match. The lookup uses `changed`, so a second match
    // of the same kind finds the flag already erased.
    if (networkPreferencesFlag(network_settings::entry(changed, enableKey)) != true) continue;
    changed.erase(enableKey);
    turnedOff = true;
  }
  if (turnedOff) proxies->protocol->setConfiguration(std::move(changed));
}

}  // namespace

GenericWebProxySettingsRemediation::GenericWebProxySettingsRemediation(std::string family, ProxyUtil pUtilObj)
    : Remediation(std::move(family)), pUtilObj_(std::move(pUtilObj)) {
  setNeedsRemediation(true);
}

void GenericWebProxySettingsRemediation::remediate() {
  bool applied = false;
  // Committing and applying need the lock, which also keeps another writer
  // from changing the settings between reading and writing them.
  if (const auto preferences = network_settings::openPreferences(); preferences && preferences->lock()) {
    const auto services = preferences->copyAllNetworkServices();
    // Without services there is nothing to commit; `applied` stays false and the outcome is
    // recorded as failed, just like a refused lock.
    if (services && !services->empty()) {
      for (const auto& service : *services) turnOffMatchedProxies(*service, pUtilObj_);
      applied = network_settings::commitAndApply(*preferences, malwareFamily(), "the web proxy settings");
    }
    preferences->unlock();
  }
  if (applied) {
    actionRecord().emplace_back(kWebProxyLabel, std::string(actionText));
  } else {
    recordAction(kWebProxyLabel, actionFailedText);
  }
  setNeedsRemediation(false);
}

}  // namespace valdrin::engine
