/*
 * Reads and edits the DNS part of one network service through the configuration dictionary of the
 * base class. Every query fetches the configuration anew, so two calls in a row may see different
 * states. The public getters and the description share two private readers, which log a missing
 * entry and return an empty result, while errors from fetching the configuration pass through
 * them.
 */
#include "framework/system/network/dns_server.h"

#include "framework/system/network/system_preferences_error.h"
#include "platform/netprefs/keys.h"

namespace valdrin {

namespace keys = vorne::netprefs::keys;

VDDNSServer::VDDNSServer(std::shared_ptr<VDNetworkService> service,
                         std::shared_ptr<vorne::netprefs::NetworkProtocol> proto)
    : VDNetworkServiceConfigurable(std::move(service), std::move(proto)) {}

std::vector<std::string> VDDNSServer::addressTexts() const {
  const vorne::Dictionary configuration = getConfiguration();
  const auto found = configuration.find(keys::kServerAddresses);
  // A server list that is not an array is treated like a missing one.
  if (found == configuration.end() || !found->second.asArray()) {
    logger().error("No Addresses for " + proto()->description(), true);
    return {};
  }
  std::vector<std::string> addresses;
  for (const vorne::Value& address : *found->second.asArray()) {
    // Elements that are not strings are skipped silently, so the result can be shorter than the
    // stored list.
    if (const std::string* text = address.asString()) addresses.push_back(*text);
  }
  return addresses;
}

std::optional<std::int64_t> VDDNSServer::port() const {
  const vorne::Dictionary configuration = getConfiguration();
  const auto found = configuration.find(keys::kServerPort);
  const auto port = found == configuration.end() ? std::nullopt : found->second.asInt64();
  if (!port) logger().error("The DNS configuration of " + proto()->description() + " has no server port value", true);
  return port;
}

std::vector<std::shared_ptr<VDInternetAddressProtocol>> VDDNSServer::getAddresses() {
  std::vector<std::shared_ptr<VDInternetAddressProtocol>> addresses;
  for (std::string& text : addressTexts()) addresses.push_back(std::make_shared<VDInternetAddress>(std::move(text)));
  return addresses;
}

std::optional<std::int64_t> VDDNSServer::getPort() { return port(); }

void VDDNSServer::remove() {
  // The erasures touch a local copy and take effect only through setConfiguration; erasing an
  // absent key does nothing.
  vorne::Dictionary configuration = getConfiguration();
  configuration.erase(keys::kServerAddresses);
  configuration.erase(keys::kServerPort);
  setConfiguration(configuration);
}

std::string VDDNSServer::description() const {
  try {
    // Both readers log what they miss, so describing a server without a port also writes a log
    // line.
    const std::vector<std::string> addresses = addressTexts();
    const std::optional<std::int64_t> serverPort = port();
    return "VDDNSServer[" + (addresses.empty() ? std::string("nil") : addresses.front()) +
           (serverPort ? std::to_string(*serverPort) : std::string("nil")) + "]";
  } catch (const Error&) {
    return "VDDNSServer[" + proto()->description() + "]";
  }
}

}  // namespace valdrin
