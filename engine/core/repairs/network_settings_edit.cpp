/*
 * Shared steps for repairs that edit network settings. A caller opens a handle, looks up a
 * service's protocol together with its dictionary, edits a copy of that dictionary and hands it to
 * the protocol, then ends with one commit and apply for the whole handle. The lookups report
 * absence as null or an empty optional, so a caller can skip a service.
 */
#include "engine/core/repairs/network_settings_edit.h"

#include "engine/core/logging/engine_log.h"
#include "engine/utilities/proxy/network_preferences.h"
#include "platform/netprefs/keys.h"
#include "platform/netprefs/status.h"

namespace valdrin::engine::network_settings {

std::shared_ptr<vorne::netprefs::Preferences> openPreferences() {
  return vorne::netprefs::Preferences::create(kZNKPreferencesClientName);
}

std::optional<ProtocolConfiguration> protocolConfiguration(vorne::netprefs::NetworkService& service,
                                                           vorne::netprefs::ProtocolType type) {
  auto protocol = service.copyProtocol(type);
  if (protocol == nullptr) return std::nullopt;
  auto configuration = protocol->configuration();
  if (!configuration) return std::nullopt;
  return ProtocolConfiguration{std::move(protocol), std::move(*configuration)};
}

// The pointer refers into `configuration`, so it must not be used once that dictionary is gone or
// the entry erased.
const vorne::Value* entry(const vorne::Dictionary& configuration, const char* key) {
  const auto found = configuration.find(key);
  return found == configuration.end() ? nullptr : &found->second;
}

std::optional<std::vector<std::string>> dnsServerAddresses(const vorne::Dictionary& configuration) {
  const vorne::Value* list = entry(configuration, vorne::netprefs::keys::kServerAddresses);
  if (list == nullptr || list->asArray() == nullptr) return std::nullopt;
  std::vector<std::string> addresses;
  for (const auto& address : *list->asArray()) {
    // One element that is not text discards the whole list: two texts and a number give none, not
    // two addresses. An empty list gives an empty vector, which is not the same as none.
    if (address.asString() == nullptr) return std::nullopt;
    addresses.push_back(*address.asString());
  }
  return addresses;
}

bool commitAndApply(vorne::netprefs::Preferences& preferences, const std::string& family, std::string_view what) {
  // A failed commit skips the apply. Taking and releasing the lock stays with the caller on both
  // outcomes.
  if (preferences.commitChanges() && preferences.applyChanges()) return true;
  logError(family, "Could not save " + std::string(what) + ": " + vorne::netprefs::lastErrorText());
  return false;
}

}  // namespace valdrin::engine::network_settings
