/*
 * Answers questions about a service's proxy auto-configuration and edits it, working on the
 * entries of the service's proxy configuration. Nothing is cached: a call starts from a new copy
 * given by getConfiguration(). getHost() and getPort() build on getURL() and so can fail with its
 * errors as well. remove() and disable() change the copy and hand the whole of it to
 * setConfiguration(), which does the locking and writing.
 */
#include "framework/system/network/proxy_auto_configuration.h"

#include "framework/system/network/system_preferences_error.h"
#include "framework/system/network/url_parsing.h"
#include "platform/netprefs/keys.h"

namespace valdrin {

namespace keys = vorne::netprefs::keys;

VDProxyAutoConfiguration::VDProxyAutoConfiguration(std::shared_ptr<VDNetworkService> service,
                                                   std::shared_ptr<vorne::netprefs::NetworkProtocol> proto)
    : VDNetworkServiceConfigurable(std::move(service), std::move(proto)) {}

VDURL VDProxyAutoConfiguration::getURL() {
  const vorne::Dictionary configuration = getConfiguration();
  const auto found = configuration.find(keys::kProxyAutoConfigURLString);
  // An entry that is not a string is treated like a missing one.
  if (found == configuration.end() || !found->second.asString()) {
    logger().error("Failed to get URL for " + proto()->description(), true);
    throw VDSystemPreferencesError(VDSystemPreferencesError::APIError);
  }
  const std::string& text = *found->second.asString();
  auto url = parseURL(text);
  if (!url) {
    logger().critical("Could not parse PAC URL " + text + " as URL", false);
    throw VDSystemPreferencesError(VDSystemPreferencesError::GenericFailure);
  }
  return *url;
}

std::optional<std::string> VDProxyAutoConfiguration::getJavaScript() {
  const vorne::Dictionary configuration = getConfiguration();
  const auto found = configuration.find(keys::kProxyAutoConfigJavaScript);
  // Having no script is normal, for instance when only a URL is set, so this neither logs nor
  // throws.
  if (found == configuration.end() || !found->second.asString()) return std::nullopt;
  return *found->second.asString();
}

std::shared_ptr<VDInternetHostnameProtocol> VDProxyAutoConfiguration::getHost() {
  const VDURL url = getURL();
  if (!url.host) {
    logger().error("No host component in URL: " + url.absoluteString, false);
    throw VDSystemPreferencesError(VDSystemPreferencesError::GenericFailure);
  }
  return std::make_shared<VDInternetHostname>(*url.host);
}

std::int64_t VDProxyAutoConfiguration::getPort() {
  const VDURL url = getURL();
  if (url.port) return *url.port;
  if (url.scheme == "http") return 80;
  if (url.scheme == "https") return 443;
  logger().error("Failed to get port for " + proto()->description(), true);
  throw VDSystemPreferencesError(VDSystemPreferencesError::APIError);
}

bool VDProxyAutoConfiguration::isEnabled() {
  const vorne::Dictionary configuration = getConfiguration();
  const auto found = configuration.find(keys::kProxyAutoConfigEnable);
  if (found != configuration.end()) {
    // Broader than isFlagOn(), which decides the listing: a nonzero number or true is on here,
    // while isFlagOn() wants exactly 1.
    if (const auto number = found->second.asInt64()) return *number != 0;
    if (const double* real = found->second.asReal()) return *real != 0;
    if (const bool* truth = found->second.asBool()) return *truth;
  }
  // Reached when the entry is absent, as after remove(), or has another type such as a string.
  logger().error("Failed to get enabled status for " + proto()->description(), true);
  throw VDSystemPreferencesError(VDSystemPreferencesError::APIError);
}

void VDProxyAutoConfiguration::remove() {
  vorne::Dictionary configuration = getConfiguration();
  configuration.erase(keys::kProxyAutoConfigEnable);
  configuration.erase(keys::kProxyAutoConfigURLString);
  configuration.erase(keys::kProxyAutoConfigJavaScript);
  // The write replaces the complete configuration, so the copy must still carry the entries of
  // other proxies.
  setConfiguration(configuration);
}

void VDProxyAutoConfiguration::disable() {
  vorne::Dictionary configuration = getConfiguration();
  // Adds the entry if it was missing, so isEnabled() can answer false afterwards.
  configuration[keys::kProxyAutoConfigEnable] = vorne::Value(0);
  setConfiguration(configuration);
}

}  // namespace valdrin
