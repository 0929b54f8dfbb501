/*
 * Implements the three manual proxy kinds with one class, steered by a constant table entry per
 * kind that names its three keys and its description texts. Readers fetch the service's
 * configuration on each call and throw APIError for an entry that is missing or has the wrong
 * type. Writers fetch it too, change only their own keys in a local copy and hand the whole
 * dictionary back, so the other settings of the service survive.
 */
#include "framework/system/network/manual_proxy_setting.h"

#include "framework/system/network/system_preferences_error.h"
#include "platform/netprefs/keys.h"

namespace valdrin {
namespace {

namespace keys = vorne::netprefs::keys;

// The description prefixes are kept exactly as log readers know them.
const VDManualProxyKind kHTTP{VDProxyType::HTTP, keys::kHTTPEnable, keys::kHTTPProxy, keys::kHTTPPort,
                              "VDHTTProxySetting[", "VDHTTPProxySetting[]"};
const VDManualProxyKind kHTTPS{VDProxyType::HTTPS, keys::kHTTPSEnable, keys::kHTTPSProxy, keys::kHTTPSPort,
                               "VDHTTSProxySetting[", "VDHTTPSProxySetting[]"};
const VDManualProxyKind kSOCKS{VDProxyType::SOCKS, keys::kSOCKSEnable, keys::kSOCKSProxy, keys::kSOCKSPort,
                               "VDSOCKSProxySetting[", "VDSOCKSProxySetting[]"};

// The result refers into the dictionary passed in, so callers keep that dictionary in a local for
// as long as they use the entry.
const vorne::Value& entry(const vorne::Dictionary& configuration, const char* key) {
  const auto found = configuration.find(key);
  if (found == configuration.end()) throw VDSystemPreferencesError(VDSystemPreferencesError::APIError);
  return found->second;
}

}  // namespace

// The kind is held by reference and must outlive the setting; the subclasses below pass constants
// that live as long as the program.
VDManualProxySetting::VDManualProxySetting(const VDManualProxyKind& kind, std::shared_ptr<VDNetworkService> service,
                                           std::shared_ptr<vorne::netprefs::NetworkProtocol> proto)
    : VDNetworkServiceConfigurable(std::move(service), std::move(proto)), kind_(kind) {}

std::string VDManualProxySetting::hostName() const {
  const vorne::Dictionary configuration = getConfiguration();
  const std::string* host = entry(configuration, kind_.hostKey).asString();
  // The entry exists but is not text, which is reported in the same way as a missing one.
  if (host == nullptr) throw VDSystemPreferencesError(VDSystemPreferencesError::APIError);
  return *host;
}

std::int64_t VDManualProxySetting::port() const {
  const vorne::Dictionary configuration = getConfiguration();
  const auto value = entry(configuration, kind_.portKey).asInt64();
  if (!value) throw VDSystemPreferencesError(VDSystemPreferencesError::APIError);
  return *value;
}

std::shared_ptr<VDInternetHostnameProtocol> VDManualProxySetting::getHost() {
  return std::make_shared<VDInternetHostname>(hostName());
}

std::int64_t VDManualProxySetting::getPort() { return port(); }

bool VDManualProxySetting::isEnabled() {
  const vorne::Dictionary configuration = getConfiguration();
  // A missing flag throws and is not taken as "disabled", so callers have to expect an error here.
  const vorne::Value& flag = entry(configuration, kind_.enableKey);
  // The flag may be stored as an integer, a real or a boolean, and any nonzero number counts as
  // enabled. A value of another type, such as text, reaches the throw at the end.
  if (const auto number = flag.asInt64()) return *number != 0;
  if (const double* real = flag.asReal()) return *real != 0;
  if (const bool* truth = flag.asBool()) return *truth;
  throw VDSystemPreferencesError(VDSystemPreferencesError::APIError);
}

void VDManualProxySetting::disable() {
  vorne::Dictionary configuration = getConfiguration();
  // Indexing adds the flag when it is missing, so a setting without one ends up explicitly
  // disabled. Host and port stay, and the setting can still be described.
  configuration[kind_.enableKey] = vorne::Value(0);
  setConfiguration(configuration);
}

void VDManualProxySetting::remove() {
  // Absent keys are no error here, so removing a setting twice writes the configuration back again
  // without complaint from the erasures.
  vorne::Dictionary configuration = getConfiguration();
  configuration.erase(kind_.enableKey);
  configuration.erase(kind_.hostKey);
  configuration.erase(kind_.portKey);
  setConfiguration(configuration);
}

std::string VDManualProxySetting::description() const {
  try {
    const std::string host = VDInternetHostname(hostName()).getHostname();
    return kind_.descriptionPrefix + host + ":" + std::to_string(port()) + "]";
  } catch (const Error&) {
    return kind_.emptyDescription;
  }
}

VDHTTPProxySetting::VDHTTPProxySetting(std::shared_ptr<VDNetworkService> service,
                                       std::shared_ptr<vorne::netprefs::NetworkProtocol> proto)
    : VDManualProxySetting(kHTTP, std::move(service), std::move(proto)) {}

VDHTTPSProxySetting::VDHTTPSProxySetting(std::shared_ptr<VDNetworkService> service,
                                         std::shared_ptr<vorne::netprefs::NetworkProtocol> proto)
    : VDManualProxySetting(kHTTPS, std::move(service), std::move(proto)) {}

VDSOCKSProxy::VDSOCKSProxy(std::shared_ptr<VDNetworkService> service,
                           std::shared_ptr<vorne::netprefs::NetworkProtocol> proto)
    : VDManualProxySetting(kSOCKS, std::move(service), std::move(proto)) {}

}  // namespace valdrin
