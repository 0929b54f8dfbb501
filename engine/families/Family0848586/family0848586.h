#pragma once
// "VORNE.0848586": device profiles whose browser payload sets a home page
// carrying the adware's query markers, read from the system profiler's
// report. Runs only as root on Vorne 10.11 to 10.13 (later releases are
// Familyc6f4351's); queues the matching profiles for removal.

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

class Family0848586 : public FileAndAgentFamily {
 public:
  // The device profiles of the profiler's report; may throw.
  using ProfileSource = std::function<std::vector<vorne::Dictionary>()>;
  // The running system's version; none when it cannot be read.
  using VersionSource = std::function<std::optional<vorne::OSVersion>()>;

  static constexpr std::array<std::string_view, 5> kPayloadMarkers{"search/?asset=", "&wtsrc", "&wtguid", "&wtpl=",
                                                                   "HomePage"};
  static constexpr const char* kBrowserPayloadType = "com.orvel.Lorwyn";
  // Ten letters the adware puts in its browser payload's identifier (our own
  // test word).
  static constexpr const char* kPayloadIdentifierMarker = "Velmorhome";

  explicit Family0848586(bool isRoot);
  // Tests: other profiles and another version.
  Family0848586(bool isRoot, ProfileSource profiles, VersionSource version);

  // Not read or written by the check.
  std::vector<std::string> fileHistory;

  // Empty, or one ConfigProfileRemoval of the matching profiles. A failure
  // ends the scan with one error record and keeps what was found.
  RemediationList secondaryCheck() override;

  static bool payloadDataHasHomePageMarkers(const std::string& payloadData);

 private:
  ProfileSource profiles_;
  VersionSource version_;
};

}  // namespace valdrin::engine
