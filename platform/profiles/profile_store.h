#pragma once
// The configuration-profile service: device profiles (root's, for the whole
// machine) and user profiles (each user's own), each stored as the property
// list that was installed, one file "<identifier>.plist" per profile.
//
// A profile is a dictionary with "PayloadIdentifier" (text, the identifier),
// optionally "PayloadDisplayName" (text) and "PayloadContent" (the payload
// items, normally a list of dictionaries). Identifiers are reverse-DNS names:
// 1 to 200 of A-Z a-z 0-9 . _ -, not starting with "." (they become file
// names, so nothing else is accepted).

#include <optional>
#include <string>
#include <vector>

#include "platform/values/value.h"

namespace vorne::profiles {

inline constexpr const char* kDeviceProfilesFolder = "/var/db/ConfigurationProfiles/Device";
// The user profiles inside a home folder.
std::string userProfilesFolder(const std::string& home);

inline constexpr const char* kIdentifierKey = "PayloadIdentifier";
inline constexpr const char* kDisplayNameKey = "PayloadDisplayName";
inline constexpr const char* kContentKey = "PayloadContent";

// A device profile that device management installed carries a mark beside
// its file, "<identifier>.managed", in the device folder that only root
// writes: the mark is the system's, never part of what the profile says.
inline constexpr const char* kManagedMarkSuffix = ".managed";

// A failure of the service: an errno-style code and a text.
struct ProfileError {
  int code = 0;
  std::string text;
  // "ProfileError(<code>): <text>"
  std::string description() const;
};

bool isValidIdentifier(const std::string& identifier);

// One installed profile as the service reports it.
class Profile {
 public:
  Profile(vorne::Dictionary plist, bool system, bool managed = false)
      : plist_(std::move(plist)), system_(system), managed_(managed) {}

  std::string identifier() const;
  std::optional<std::string> displayName() const;
  bool isSystem() const { return system_; }
  // Installed by device management (device profiles only).
  bool isManaged() const { return managed_; }
  // The payload items, or none when "PayloadContent" is missing or no list.
  std::optional<vorne::Array> payloadItems() const;
  // "ConfigurationProfile(<identifier>, <device|user>)"
  std::string description() const;
  const vorne::Dictionary& propertyList() const { return plist_; }

 private:
  vorne::Dictionary plist_;
  bool system_;
  bool managed_;
};

// The installed profiles in name order. No folder: none and no error. A file
// that is no readable profile is skipped with a log line; a folder that cannot
// be read or trusted gives an error. The device folder must belong to root and
// be writable by nobody else; the user folder is the effective user's.
std::optional<std::vector<Profile>> copyDeviceProfiles(std::optional<ProfileError>& error);
std::optional<std::vector<Profile>> copyUserProfiles(std::optional<ProfileError>& error);

// Removes the profile; false with the error when it is not installed or the
// caller may not remove it.
bool removeDeviceProfile(const std::string& identifier, std::optional<ProfileError>& error);
bool removeUserProfile(const std::string& identifier, std::optional<ProfileError>& error);

// The profile in a file's bytes, or none with the reason it is no profile.
std::optional<vorne::Dictionary> parseProfile(const vorne::Data& bytes, std::string& why);

// Installs (or replaces) a profile from its property-list bytes; the tool's
// way in. Device profiles need root. `managed` marks a device profile as
// installed by device management (a user profile cannot be); a device
// profile installed without it loses an earlier mark.
bool installProfile(const vorne::Data& bytes, bool device, std::optional<ProfileError>& error,
                    bool managed = false);

}  // namespace vorne::profiles
