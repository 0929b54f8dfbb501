#pragma once
// "VORNE.c6f4351": configuration profiles whose payload sets a browser home
// page carrying the adware's query markers, or an address of its delivery
// network. Runs on Vorne 10.14 and later, as root over the device profiles
// and for a user over that user's; queues the matching profiles for removal.

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/family/malware_family.h"
#include "platform/facts/os_version.h"
#include "platform/values/value.h"

namespace valdrin::engine {

class Familyc6f4351 : public FileAndAgentFamily {
 public:
  // One installed profile as the configuration-profile service gives it.
  struct ProfileRecord {
    bool installedByDeviceManagement = false;
    std::string identifier;
    std::optional<vorne::Array> configurationItems;  // none when missing or no list
  };
  // The device profiles (true) or the user's (false); none when the service
  // gives no list.
  using ProfileSource = std::function<std::optional<std::vector<ProfileRecord>>(bool device)>;
  // The running system's version; none when it cannot be read.
  using VersionSource = std::function<std::optional<vorne::OSVersion>()>;

  static constexpr std::array<std::string_view, 4> kHomePageMarkers{"search/?asset=", "&wtsrc", "&wtguid",
                                                                    "&wtpl="};
  // Compiled without options: case-sensitive and unanchored. The delivery
  // network's domain is our own test domain.
  static constexpr const char* kHomePageExpression =
      "http[s]{0,1}://[a-zA-Z]{4,12}[0-9]{1,10}\\-a\\.edgevaldrin\\.test/t\\?_pg\\=";
  static constexpr const char* kHomePageKey = "HomePage";
  static constexpr const char* kPayloadIdentifierKey = "PayloadIdentifier";
  static constexpr vorne::OSVersion kFirstVersion{10, 14, 0};
  // A profile anyone can install may nest its payload without end; the
  // search for the home page goes no deeper than this.
  static constexpr int kMaxSearchDepth = 64;

  explicit Familyc6f4351(bool isRoot);
  // Tests: other profiles and another version.
  Familyc6f4351(bool isRoot, ProfileSource profiles, VersionSource version);

  // Not read or written by the check.
  std::vector<std::string> fileHistory;

  // Empty, or one ConfigProfileRemoval of the matching profiles. A failure
  // ends the scan with one error record and keeps what was found.
  RemediationList secondaryCheck() override;

  static bool homePageHasMarkers(const std::string& homePage);
  static bool homePageMatchesPattern(const std::string& homePage);
  // Depth first: the key's text in this dictionary, else each value in the
  // dictionary's order (a dictionary searched, a list's dictionaries searched
  // in order), the first answer winning; nothing below kMaxSearchDepth.
  static std::optional<std::string> stringValue(const std::string& key, const vorne::Dictionary& dictionary);

  // The service's device or user profiles as records.
  static std::optional<std::vector<ProfileRecord>> installedProfiles(bool device);

 private:
  ProfileSource profiles_;
  VersionSource version_;
};

}  // namespace valdrin::engine
