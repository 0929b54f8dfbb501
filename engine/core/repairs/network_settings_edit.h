#pragma once
// What the network-settings remediations share: a fresh handle on the
// system's network preferences, a service's protocol configuration, and
// putting the handle's changes into force with an error record when that
// fails.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/netprefs/preferences.h"
#include "platform/values/value.h"

namespace valdrin::engine::network_settings {

// A new handle under the engine's client name; none when it cannot be made.
// Each remediation opens its own, so it works on the store as it is now.
std::shared_ptr<vorne::netprefs::Preferences> openPreferences();

// A service's protocol and the configuration it has on this handle.
struct ProtocolConfiguration {
  std::shared_ptr<vorne::netprefs::NetworkProtocol> protocol;
  vorne::Dictionary configuration;
};

// None when the service has no such protocol or its entry is no dictionary.
std::optional<ProtocolConfiguration> protocolConfiguration(vorne::netprefs::NetworkService& service,
                                                           vorne::netprefs::ProtocolType type);

// The entry under `key`, or null when there is none.
const vorne::Value* entry(const vorne::Dictionary& configuration, const char* key);

// A DNS configuration's server addresses when they are a list of texts
// only; none when the entry is missing or anything else.
std::optional<std::vector<std::string>> dnsServerAddresses(const vorne::Dictionary& configuration);

// Commits the handle and, when that worked, applies it (both need the lock).
// When either fails, one error record for `family`: "Could not save <what>:
// <reason>". Answers whether both worked.
bool commitAndApply(vorne::netprefs::Preferences& preferences, const std::string& family, std::string_view what);

}  // namespace valdrin::engine::network_settings
