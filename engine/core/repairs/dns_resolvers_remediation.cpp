/*
 * Takes unwanted DNS servers out of the stored network services in one pass under the preferences
 * lock. withoutResolvers decides for one service on a copy of its configuration, answering nothing
 * when there is no change to make; remediate writes each answer back through the service's
 * protocol entry. The edits are committed once after the loop, before the lock is released.
 */
#include "engine/core/repairs/dns_resolvers_remediation.h"

#include <algorithm>

#include "engine/core/remediation/action_texts.h"
#include "engine/core/repairs/network_settings_edit.h"
#include "platform/netprefs/keys.h"

namespace valdrin::engine {
namespace {

constexpr const char* kDNSSettingsLabel = "DNS Settings";
constexpr const char* kDNSInterfaceLabel = "DNS Settings for Interface";

namespace keys = vorne::netprefs::keys;

// The configuration without the malicious servers; none when the service
// uses none of them.
std::optional<vorne::Dictionary> withoutResolvers(const vorne::Dictionary& configuration,
                                                  const std::optional<std::vector<std::string>>& malicious) {
  vorne::Dictionary cleaned = configuration;
  // An absent list is not the same as an empty one: here the copy is returned even if it held no
  // servers, so such a service is still written and recorded.
  if (!malicious) {
    cleaned.erase(keys::kServerAddresses);
    return cleaned;
  }
  const auto addresses = network_settings::dnsServerAddresses(configuration);
  if (!addresses) return std::nullopt;
  const auto listed = [&malicious](const std::string& address) {
    return std::find(malicious->begin(), malicious->end(), address) != malicious->end();
  };
  // Without a hit there is no answer, so the caller neither rewrites nor records the service.
  if (std::none_of(addresses->begin(), addresses->end(), listed)) return std::nullopt;
  vorne::Array kept;
  for (const auto& address : *addresses) {
    if (!listed(address)) kept.emplace_back(address);
  }
  // The last server gone means the key goes too, rather than leaving an empty array.
  if (kept.empty()) {
    cleaned.erase(keys::kServerAddresses);
  } else {
    cleaned[keys::kServerAddresses] = vorne::Value(std::move(kept));
  }
  return cleaned;
}

}  // namespace

ResetDNSResolversRemediation::ResetDNSResolversRemediation(std::string family) : Remediation(std::move(family)) {
  setNeedsRemediation(true);
}

ResetDNSResolversRemediation::ResetDNSResolversRemediation(std::vector<std::string> maliciousResolvers,
                                                           std::string family)
    : Remediation(std::move(family)), maliciousResolvers_(std::move(maliciousResolvers)) {
  // Asks the member, because the parameter has already been moved from.
  setNeedsRemediation(!maliciousResolvers_->empty());
}

void ResetDNSResolversRemediation::remediate() {
  if (const auto preferences = network_settings::openPreferences()) {
    if (!preferences->lock()) {
      recordAction(kDNSSettingsLabel, actionFailedText);
    } else {
      if (const auto services = preferences->copyAllNetworkServices()) {
        for (const auto& service : *services) {
          auto dns = network_settings::protocolConfiguration(*service, vorne::netprefs::ProtocolType::DNS);
          if (!dns) continue;
          auto cleaned = withoutResolvers(dns->configuration, maliciousResolvers_);
          if (!cleaned) continue;
          const bool changed = dns->protocol->setConfiguration(std::move(*cleaned));
          // A refused change is recorded for that service alone; the loop goes on with the next.
          recordAction(kDNSInterfaceLabel, changed ? actionText : actionFailedText);
        }
      }
      network_settings::commitAndApply(*preferences, malwareFamily(), "the DNS settings");
      preferences->unlock();
      recordAction(kDNSSettingsLabel, actionText);
    }
  }
  setNeedsRemediation(false);
}

}  // namespace valdrin::engine
