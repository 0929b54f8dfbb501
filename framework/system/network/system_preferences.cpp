/*
 * Connects the settings classes to the platform's network preferences. VDSystemPreferences opens a
 * handle and wraps the services it lists; a VDNetworkService turns its protocols into proxy and
 * DNS settings; those settings read and write through VDNetworkServiceConfigurable. All objects
 * from one listing share the handle, and with it the lock and the view of the store. Platform
 * calls report failure through a last error code and text, which this code picks up right after
 * the call and turns into a log line and an exception.
 */
#include "framework/system/network/system_preferences.h"

#include "framework/system/network/dns_server.h"
#include "framework/system/network/manual_proxy_setting.h"
#include "framework/system/network/proxy_auto_configuration.h"
#include "framework/system/network/system_preferences_error.h"
#include "platform/json/json.h"
#include "platform/netprefs/keys.h"
#include "platform/netprefs/status.h"

namespace valdrin {
namespace {

namespace keys = vorne::netprefs::keys;
using vorne::netprefs::lastErrorCode;
using vorne::netprefs::lastErrorText;

}  // namespace

// Integers and reals are both accepted, so 1 and 1.0 are on. 2, true and the string "1" are off,
// and so is a missing key.
bool isFlagOn(const vorne::Dictionary& configuration, const char* key) {
  const auto found = configuration.find(key);
  if (found == configuration.end()) return false;
  if (const auto number = found->second.asInt64()) return *number == 1;
  if (const double* real = found->second.asReal()) return *real == 1.0;
  return false;
}

std::string describeConfiguration(const vorne::Dictionary& configuration) {
  return vorne::json::write(vorne::json::fromValue(vorne::Value(configuration)));
}

VDSystemPreferences::VDSystemPreferences() {
  prefs_ = vorne::netprefs::Preferences::create(kNetworkPreferencesClientName);
  // A constructed object therefore has a handle, and getNetworkServices() uses it without a check.
  if (!prefs_) {
    logger_.critical("Failed to get preferences handle", true);
    throw VDSystemPreferencesError(VDSystemPreferencesError::APIError, lastErrorText());
  }
}

std::vector<std::shared_ptr<VDNetworkService>> VDSystemPreferences::getNetworkServices() {
  auto services = prefs_->copyAllNetworkServices();
  if (!services) {
    // Fetched before the message is built and logged, because the last error is shared state that
    // a later platform call may replace.
    const std::string reason = lastErrorText();
    logger_.critical("Failed to get service list from prefs: " + prefs_->description(), true);
    throw VDSystemPreferencesError(VDSystemPreferencesError::APIError, reason);
  }
  std::vector<std::shared_ptr<VDNetworkService>> result;
  result.reserve(services->size());
  // Services are created with make_shared because proxies() and dnsServers() call
  // shared_from_this(), which needs an owning shared_ptr.
  for (auto& service : *services) result.push_back(std::make_shared<VDNetworkService>(prefs_, std::move(service)));
  return result;
}

VDNetworkService::VDNetworkService(std::shared_ptr<vorne::netprefs::Preferences> prefs,
                                   std::shared_ptr<vorne::netprefs::NetworkService> service)
    : prefs_(std::move(prefs)), service_(std::move(service)) {}

std::shared_ptr<vorne::netprefs::NetworkProtocol> VDNetworkService::protocolOf(
    vorne::netprefs::ProtocolType type) const {
  return service_->copyProtocol(type);
}

void VDNetworkService::logUnknownProxyType(const vorne::netprefs::NetworkProtocol& proto,
                                           const vorne::Dictionary& configuration) {
  logger_.critical("Unknown proxy type: " + proto.description() + " : " + describeConfiguration(configuration), false);
}

std::vector<std::shared_ptr<VDProxyProtocol>> VDNetworkService::proxies() {
  auto proto = protocolOf(vorne::netprefs::ProtocolType::Proxies);
  if (!proto) return {};
  // This temporary object is used only for its reading and error handling. A configuration that
  // cannot be read throws from here, so one bad service ends the caller's listing.
  const vorne::Dictionary configuration = VDNetworkServiceConfigurable(shared_from_this(), proto).getConfiguration();
  // Every enabled kind is reported: a service may carry an HTTP and an HTTPS
  // proxy at once, and removing one must not leave the other in place.
  std::vector<std::shared_ptr<VDProxyProtocol>> result;
  // The order of these checks is the order of the result. The settings all get the same proto, so
  // a later write through one builds on an earlier write through another.
  if (isFlagOn(configuration, keys::kHTTPEnable)) {
    result.push_back(std::make_shared<VDHTTPProxySetting>(shared_from_this(), proto));
  }
  if (isFlagOn(configuration, keys::kHTTPSEnable)) {
    result.push_back(std::make_shared<VDHTTPSProxySetting>(shared_from_this(), proto));
  }
  if (isFlagOn(configuration, keys::kSOCKSEnable)) {
    result.push_back(std::make_shared<VDSOCKSProxy>(shared_from_this(), proto));
  }
  if (isFlagOn(configuration, keys::kProxyAutoConfigEnable)) {
    result.push_back(std::make_shared<VDProxyAutoConfiguration>(shared_from_this(), proto));
  }
  // Kinds this API does not handle are known, not unknown: no fault for them.
  const bool otherKindOn = isFlagOn(configuration, keys::kFTPEnable) || isFlagOn(configuration, keys::kRTSPEnable) ||
                           isFlagOn(configuration, keys::kGopherEnable) ||
                           isFlagOn(configuration, keys::kFTPPassive);
  // An empty configuration or one with HTTPEnable at 0 is logged, while one with only FTPPassive
  // at 1 is not. Either way the result is empty and no error is thrown.
  if (result.empty() && !otherKindOn) logUnknownProxyType(*proto, configuration);
  return result;
}

std::vector<std::shared_ptr<VDDNSServerProtocol>> VDNetworkService::dnsServers() {
  auto proto = protocolOf(vorne::netprefs::ProtocolType::DNS);
  if (!proto) return {};
  auto server = std::make_shared<VDDNSServer>(shared_from_this(), proto);
  try {
    // An empty dictionary means there is no DNS setting to offer. One that holds only
    // SearchDomains still counts, even without server addresses.
    if (server->getConfiguration().empty()) return {};
  } catch (const VDSystemPreferencesError&) {
    // An unreadable DNS configuration only leaves this service out, so the DNS settings of other
    // services can still be listed. proxies() lets the same error through.
    return {};
  }
  return {server};
}

VDNetworkServiceConfigurable::VDNetworkServiceConfigurable(std::shared_ptr<VDNetworkService> service,
                                                           std::shared_ptr<vorne::netprefs::NetworkProtocol> proto)
    : service_(std::move(service)), proto_(std::move(proto)) {}

vorne::Dictionary VDNetworkServiceConfigurable::getConfiguration() const {
  auto configuration = proto_->configuration();
  if (configuration) return std::move(*configuration);
  // A missing result can mean two things, and only the error code separates them: status OK means
  // nothing is configured, anything else is a failure. The code has to be read before another
  // platform call.
  if (lastErrorCode() == vorne::netprefs::kStatusOK) return {};
  const std::string reason = lastErrorText();
  logger_.critical("No config for network protocol: " + proto_->description() + " - " + reason, true);
  throw VDSystemPreferencesError(VDSystemPreferencesError::APIError, reason);
}

// The order matters: the lock must be held before the configuration is set, and a commit must come
// before the apply that puts it into force. The dictionary replaces what was there, so callers
// start from getConfiguration() and change only their own keys.
void VDNetworkServiceConfigurable::setConfiguration(const vorne::Dictionary& configuration) const {
  auto prefs = service_->prefs();
  const std::string handle = prefs->description();
  if (!prefs->lock()) {
    const int code = lastErrorCode();
    const std::string reason = lastErrorText();
    // The three branches differ only in the log line; the caller gets CouldNotLock each time.
    // Nothing is unlocked here because no lock was obtained. A stale handle stays refused, so a
    // caller needs a new listing to write.
    if (code == vorne::netprefs::kStatusStale) {
      logger_.critical("Our prefs handle to " + handle + " has become stale: " + reason, true);
    } else if (code == vorne::netprefs::kStatusLocked) {
      logger_.critical("We already hold a lock on " + handle + ": " + reason, true);
    } else {
      logger_.critical("Failed to acquire lock on " + handle + ": " + reason, true);
    }
    throw VDSystemPreferencesError(VDSystemPreferencesError::CouldNotLock, reason);
  }
  // Each failure below logs, releases the lock and throws; a permission
  // refusal is NoPermission wherever it comes.
  const auto fail = [&](const std::string& message) {
    // Code and reason are saved first, since the unlock() below may replace the last error.
    const int code = lastErrorCode();
    const std::string reason = lastErrorText();
    const bool permission = code == vorne::netprefs::kStatusAccessError;
    logger_.critical((permission ? "Permission denied while writing network preferences: " : message) + reason, true);
    // No guard object holds the lock, so it must be released by hand before the throw. Without
    // this the handle would keep it and block later writes.
    prefs->unlock();
    throw VDSystemPreferencesError(
        permission ? VDSystemPreferencesError::NoPermission : VDSystemPreferencesError::GenericFailure, reason);
  };
  // fail() always throws, so a failed step ends the method and the later ones do not run.
  if (!proto_->setConfiguration(configuration)) fail("Failed to set configuration: ");
  // Nothing counts as written until it is in the store and in force.
  if (!prefs->commitChanges()) fail("Failed to commit network preferences: ");
  // The commit is already in the store at this point and is not undone: when applying fails, the
  // caller gets an error although the stored configuration has changed.
  if (!prefs->applyChanges()) fail("Failed to apply network preferences: ");
  prefs->unlock();
}

}  // namespace valdrin
