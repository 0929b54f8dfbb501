#pragma once
// The configuration-profile API over the platform's profile service.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/runtime/logger/logger.h"
#include "framework/system/profiles/config_profile_protocols.h"
#include "platform/profiles/profile_store.h"

namespace valdrin {

class VDAPIHelpersProtocol;

// The entitlement that lets a plugin list the device's profiles.
inline constexpr const char* kConfigurationProfilesEntitlement = "com.orvel.private.kestrelmoor.configurationprofiles";

class VDConfigurationProfile : public VDConfigurationProfileProtocol {
 public:
  // Throws VDConfigProfileError PayloadError("Malformed configuration profile
  // payload") when the payload items are missing or one is no dictionary.
  explicit VDConfigurationProfile(vorne::profiles::Profile profile);

  std::string description() const override { return description_; }
  ConfigProfileType profileType() const override { return profileType_; }
  std::vector<vorne::Dictionary> payloads() const override { return payloads_; }
  void remove() override;
  std::string getIdentifier() override { return inner_.identifier(); }

  const vorne::profiles::Profile& inner() const { return inner_; }

 private:
  VDLogger logger_{"ConfigProfile"};
  std::string description_;
  std::vector<vorne::Dictionary> payloads_;
  ConfigProfileType profileType_;
  vorne::profiles::Profile inner_;
};

class ValdrinConfigurationProfiles : public ValdrinConfigProfilesAPIProtocol {
 public:
  // This process's own entitlements; throws when they cannot be read.
  using EntitlementsReader = std::function<vorne::Dictionary()>;

  // Reads the entitlements of this process's signature through the hub's
  // process and code-signature APIs.
  explicit ValdrinConfigurationProfiles(VDAPIHelpersProtocol& hub);
  explicit ValdrinConfigurationProfiles(EntitlementsReader ownEntitlements);

  // True only when the entitlement's value is Boolean true; never throws.
  bool hasProfilesEntitlement();
  Profiles getDeviceProfiles() override;
  Profiles getUserProfiles() override;

 private:
  VDLogger logger_{"ConfigProfilesAPI"};
  EntitlementsReader ownEntitlements_;
};

}  // namespace valdrin
