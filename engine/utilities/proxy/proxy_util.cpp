/*
 * Looks through the proxy settings of every network service for enabled proxies on listed hosts
 * and ports. The check opens the preferences, takes each service's proxies configuration and tries
 * it against a table of three kinds, each row naming the entries to read and the flag to set.
 * Matches gather in the caller's object, so its answer covers earlier checks too. A service or
 * entry that cannot be used is passed over, and the search goes on.
 */
#include "engine/utilities/proxy/proxy_util.h"

#include <algorithm>
#include <optional>

#include "engine/utilities/proxy/network_preferences.h"
#include "framework/system/network/network_settings_protocols.h"
#include "platform/netprefs/keys.h"
#include "platform/netprefs/preferences.h"

namespace valdrin::engine {
namespace {

namespace keys = vorne::netprefs::keys;

struct KindEntries {
  ProxyUtil::Kind kind;
  const char* hostKey;
  const char* portKey;
  // A pointer to member lets the one loop in check set the right flag for each kind.
  bool ProxyUtil::*flag;
};

// Tested in this order: web, secure web, SOCKS.
constexpr KindEntries kKinds[] = {
    {ProxyUtil::Kind::http, keys::kHTTPProxy, keys::kHTTPPort, &ProxyUtil::HTTPPROXY},
    {ProxyUtil::Kind::https, keys::kHTTPSProxy, keys::kHTTPSPort, &ProxyUtil::HTTPSPROXY},
    {ProxyUtil::Kind::socks, keys::kSOCKSProxy, keys::kSOCKSPort, &ProxyUtil::SOCKSPROXY},
};

// Host and port are looked up in their lists independently, not as pairs: with ports 8080 and
// 1080, a listed host matches on either. An empty list matches nothing.
bool proxyMatches(const vorne::Dictionary& configuration, const KindEntries& kind,
                  const std::vector<std::int64_t>& ports, const std::vector<std::string>& hosts) {
  const auto lookup = [&configuration](const char* key) -> const vorne::Value* {
    const auto found = configuration.find(key);
    return found == configuration.end() ? nullptr : &found->second;
  };
  // An entry that is missing or is no flag gives an empty optional, which differs from true just
  // as false does.
  if (networkPreferencesFlag(lookup(ProxyUtil::enableKey(kind.kind))) != true) return false;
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

std::optional<bool> networkPreferencesFlag(const vorne::Value* value) {
  if (value == nullptr) return std::nullopt;
  if (const bool* truth = value->asBool()) return *truth;
  // The number 1 gives true and 0 gives false, but 2 is no flag at all rather than true.
  if (const auto number = value->asInt64(); number && (*number == 0 || *number == 1)) return *number == 1;
  if (const double* real = value->asReal(); real != nullptr && (*real == 0 || *real == 1)) return *real == 1;
  return std::nullopt;
}

const char* ProxyUtil::enableKey(Kind kind) {
  switch (kind) {
    case Kind::http:
      return keys::kHTTPEnable;
    case Kind::https:
      return keys::kHTTPSEnable;
    case Kind::socks:
      return keys::kSOCKSEnable;
  }
  return keys::kHTTPEnable;
}

bool ProxyUtil::check(const std::vector<std::int64_t>& ports, const std::vector<std::string>& hosts) {
  // A fresh handle each time: it reads the store as it is now, and only reads,
  // so the store's lock is never taken.
  if (const auto preferences = vorne::netprefs::Preferences::create(kZNKPreferencesClientName)) {
    if (const auto services = preferences->copyAllNetworkServices()) {
      for (const auto& service : *services) {
        const auto proxies = service->copyProtocol(vorne::netprefs::ProtocolType::Proxies);
        if (proxies == nullptr) continue;
        const auto configuration = proxies->configuration();
        if (!configuration) continue;
        for (const KindEntries& kind : kKinds) {
          if (!proxyMatches(*configuration, kind, ports, hosts)) continue;
          this->*kind.flag = true;
          const Match match{service->serviceID(), kind.kind};
          // Repeated checks find the same proxies again, so a pair already noted is not added
          // twice.
          if (std::find(matches.begin(), matches.end(), match) == matches.end()) matches.push_back(match);
        }
      }
    }
  }
  return HTTPPROXY || HTTPSPROXY || SOCKSPROXY;
}

}  // namespace valdrin::engine
