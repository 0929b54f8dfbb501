/*
 * Lists the user's and the device's configuration profiles and removes single ones. Both getters
 * end in listProfiles, which queries the service and wraps each result in a
 * VDConfigurationProfile; the device getter checks the process's own entitlements first. Removal
 * goes by identifier, through the user or the device call according to the type fixed at
 * construction. Failed queries and removals are logged and then thrown as VDConfigProfileError.
 */
#include "framework/system/profiles/config_profiles_api.h"

#include <unistd.h>

#include "framework/runtime/hub/api_helpers_protocol.h"
#include "framework/system/codesign/code_signature_protocol.h"
#include "framework/system/process/process_api.h"

namespace valdrin {
namespace {

namespace vp = vorne::profiles;

ValdrinConfigProfilesAPIProtocol::Profiles listProfiles(VDLogger& logger, bool device) {
  std::optional<vp::ProfileError> error;
  auto profiles = device ? vp::copyDeviceProfiles(error) : vp::copyUserProfiles(error);
  // An error counts even when a list came with it.
  if (error) {
    logger.debug(std::string(device ? "Error retrieving device config profiles: " : "Error retrieving user profiles: ") +
                     error->description(),
                 false);
    throw VDConfigProfileError(VDConfigProfileError::QueryError,
                               device ? "Error getting device profiles" : "Error getting user profiles");
  }
  ValdrinConfigProfilesAPIProtocol::Profiles found;
  // No list and no error means that there are no profiles, which is not a failure.
  if (!profiles) return found;
  for (vp::Profile& profile : *profiles) {
    logger.debug(std::string(device ? "found a device profile: " : "found a user profile: ") +
                     profile.displayName().value_or("nil") + ", desc: " + profile.description(),
                 false);
    // Copied before the move below, because the catch block needs it when the profile has already
    // been moved from.
    const std::string description = profile.description();
    try {
      found.push_back(std::make_shared<VDConfigurationProfile>(std::move(profile)));
    } catch (const VDConfigProfileError& malformed) {
      // One malformed profile must not hide the others from the caller (it
      // may be the very profile that is to be removed next to them).
      logger.error("Skipping configuration profile " + description + ": " + malformed.text(), false);
    }
  }
  return found;
}

}  // namespace

// Members are initialised in the order the class declares them, so description_ and profileType_
// must be declared ahead of inner_; otherwise they would read a profile that was already moved
// away.
VDConfigurationProfile::VDConfigurationProfile(vp::Profile profile)
    : description_(profile.description()),
      profileType_(profile.isSystem() ? ConfigProfileType::System : ConfigProfileType::User),
      inner_(std::move(profile)) {
  const auto items = inner_.payloadItems();
  if (!items) throw VDConfigProfileError(VDConfigProfileError::PayloadError, "Malformed configuration profile payload");
  // All or nothing: if the third of three items is no dictionary, the throw discards the two
  // already stored and no object comes into being. An empty list is accepted and gives no
  // payloads.
  for (const vorne::Value& item : *items) {
    // Property-list dictionaries always have text keys.
    const vorne::Dictionary* dictionary = item.asDictionary();
    if (!dictionary)
      throw VDConfigProfileError(VDConfigProfileError::PayloadError, "Malformed configuration profile payload");
    payloads_.push_back(*dictionary);
  }
}

void VDConfigurationProfile::remove() {
  const std::string identifier = getIdentifier();
  const bool user = profileType_ == ConfigProfileType::User;
  std::optional<vp::ProfileError> error;
  const bool removed = user ? vp::removeUserProfile(identifier, error) : vp::removeDeviceProfile(identifier, error);
  // The return value alone decides success. The error only adds detail to the log line, with "nil"
  // in its place when the call gave none.
  if (removed) return;
  const std::string failure = std::string(user ? "Failed to delete user profile " : "Failed to delete system profile ") +
                              identifier;
  logger_.error(failure + ": " + (error ? error->description() : std::string("nil")), false);
  // A removal the caller cannot see fail would be counted as done.
  throw VDConfigProfileError(VDConfigProfileError::RemovalError, failure);
}

// The lambda keeps a reference to the hub, so the hub must outlive this object. Nothing is looked
// up during construction; the process and its signature are fetched anew at each entitlement
// check.
ValdrinConfigurationProfiles::ValdrinConfigurationProfiles(VDAPIHelpersProtocol& hub)
    : ValdrinConfigurationProfiles([&hub]() -> vorne::Dictionary {
        auto processes = hub.process();
        auto signatures = hub.codeSignature();
        if (!processes || !signatures) throw std::runtime_error("no process or code-signature API");
        auto self = processes->getProcess(static_cast<std::int32_t>(::getpid()));
        auto signature = self ? signatures->getSignature(self) : nullptr;
        if (!signature) throw std::runtime_error("no signature");
        return signature->getEntitlements();
      }) {}

ValdrinConfigurationProfiles::ValdrinConfigurationProfiles(EntitlementsReader ownEntitlements)
    : ownEntitlements_(std::move(ownEntitlements)) {}

// Every doubtful outcome counts as not entitled: a std::exception from the reader, an absent key,
// a value that is no Boolean, or false. Each is logged here, so the caller only has to throw.
bool ValdrinConfigurationProfiles::hasProfilesEntitlement() {
  vorne::Dictionary entitlements;
  try {
    entitlements = ownEntitlements_();
  } catch (const std::exception&) {
    logger_.error("Unable to get entitlements for ourselves to check for MDM entitlement.", false);
    return false;
  }
  // Granted only as Boolean true, as every entitlement is: a key set to false
  // grants nothing.
  const auto found = entitlements.find(kConfigurationProfilesEntitlement);
  // Both tests are needed: the first asks whether the value is a Boolean at all, the second reads
  // it. A key set to false passes the first and fails the second.
  if (found != entitlements.end() && found->second.asBool() && *found->second.asBool()) return true;
  logger_.error(std::string("This plugin may not be entitled to access MDM profiles as it is missing the '") +
                    kConfigurationProfilesEntitlement + "' entitlement",
                false);
  return false;
}

ValdrinConfigProfilesAPIProtocol::Profiles ValdrinConfigurationProfiles::getDeviceProfiles() {
  // Checked before the query, so a process without the entitlement never asks for the device list
  // and gets its own error text.
  if (!hasProfilesEntitlement())
    throw VDConfigProfileError(VDConfigProfileError::QueryError,
                               "This plugin is not entitled to retrieve MDM system profiles");
  return listProfiles(logger_, true);
}

ValdrinConfigProfilesAPIProtocol::Profiles ValdrinConfigurationProfiles::getUserProfiles() {
  // User profiles need no entitlement check here.
  return listProfiles(logger_, false);
}

}  // namespace valdrin
