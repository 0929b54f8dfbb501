#include "engine/utilities/proxy/proxy_util.h"

#include <algorithm>
#include <optional>

#include "framework/system/network/network_settings_protocols.h"
#include "platform/netprefs/keys.h"
#include "platform/netprefs/preferences.h"

namespace valdrin::engine {
namespace {

namespace keys = vorne::netprefs::keys;

constexpr const char* kPreferencesClientName = "com.orvel.ZNK";

struct ProxyKind {
  const char* enableKey;
  const char* hostKey;
  const char* portKey;
  bool ProxyUtil::*flag;
};

// Tested in this order: web, secure web, SOCKS.
constexpr ProxyKind kKinds[] = {
    {keys::kHTTPEnable, keys::kHTTPProxy, keys::kHTTPPort, &ProxyUtil::HTTPPROXY},
    {keys::kHTTPSEnable, keys::kHTTPSProxy, keys::kHTTPSPort, &ProxyUtil::HTTPSPROXY},
    {keys::kSOCKSEnable, keys::kSOCKSProxy, keys::kSOCKSPort, &ProxyUtil::SOCKSPROXY},
};

// A Boolean, or a number that is exactly 0 or 1 (the store writes flags as
// numbers); anything else, the text "1" included, is no Boolean.
std::optional<bool> booleanOf(const vorne::Value* value) {
  if (value == nullptr) return std::nullopt;
  if (const bool* truth = value->asBool()) return *truth;
  if (const auto number = value->asInt64(); number && (*number == 0 || *number == 1)) return *number == 1;
  if (const double* real = value->asReal(); real != nullptr && (*real == 0 || *real == 1)) return *real == 1;
  return std::nullopt;
}

bool proxyMatches(const vorne::Dictionary& configuration, const ProxyKind& kind,
                  const std::vector<std::int64_t>& ports, const std::vector<std::string>& hosts) {
  const auto lookup = [&configuration](const char* key) -> const vorne::Value* {
    const auto found = configuration.find(key);
    return found == configuration.end() ? nullptr : &found->second;
  };
  if (booleanOf(lookup(kind.enableKey)) != true) return false;
  const vorne::Value* hostEntry = lookup(kind.hostKey);
  const std::string* host = hostEntry != nullptr ? hostEntry->asString() : nullptr;
  if (host == nullptr) return false;
  const vorne::Value* portEntry = lookup(kind.portKey);
  const auto port = portEntry != nullptr ? portEntry->asInt64() : std::nullopt;
  if (!port) return false;
  return std::find(ports.begin(), ports.end(), *port) != ports.end() &&
         std::any_of(hosts.begin(), hosts.end(), [host](const std::string& listed) { return sameHostName(listed, *host); });
}

}  // namespace

bool ProxyUtil::check(const std::vector<std::int64_t>& ports, const std::vector<std::string>& hosts) {
  // A fresh handle each time: it reads the store as it is now, and only reads,
  // so the store's lock is never taken.
  if (const auto preferences = vorne::netprefs::Preferences::create(kPreferencesClientName)) {
    if (const auto services = preferences->copyAllNetworkServices()) {
      for (const auto& service : *services) {
        const auto proxies = service->copyProtocol(vorne::netprefs::ProtocolType::Proxies);
        if (proxies == nullptr) continue;
        const auto configuration = proxies->configuration();
        if (!configuration) continue;
        for (const ProxyKind& kind : kKinds) {
          if (proxyMatches(*configuration, kind, ports, hosts)) this->*kind.flag = true;
        }
      }
    }
  }
  return HTTPPROXY || HTTPSPROXY || SOCKSPROXY;
}

}  // namespace valdrin::engine
