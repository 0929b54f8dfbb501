#pragma once
// Where a certificate file named by a job's arguments may be deleted as root.
// Whoever plants a matching job writes those arguments, so the path alone
// must not choose what root deletes: only a regular file owned by the job's
// owner (root for a daemon), lying in that owner's home or beside the job's
// executable, and reached from "/" without following any link, is deleted.
// Any other named file is only reported.

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>

#include "dsl/conditions/file_conditions.h"

namespace valdrin {
class ValdrinServioDaemonAgentProtocol;
}

namespace valdrin::dalvex {

struct CertificatePlace {
  uid_t owner = 0;
  std::string ownerHome;         // "" when the user database has none
  std::string executableFolder;  // "" when the job's executable is unknown
};

// The job's owner and places: root's for a daemon, the owner of an agent's
// property-list file (looked at without following a link) for an agent.
// None when an agent's owner cannot be told.
std::optional<CertificatePlace> certificatePlaceOf(const std::shared_ptr<ValdrinServioDaemonAgentProtocol>& job);

// Whether the absolute path is one the place lets root delete (see above).
bool isDeletableCertificate(const std::string& path, const CertificatePlace& place);

// Holds when isDeletableCertificate(path) equals the expected answer; it is
// assessed when the file stage reaches the file, just before the deletion.
struct CertificatePlacementConstraint {
  CertificatePlace place;
  bool deletable = true;
};

class CertificatePlacement final
    : public dsl::FileConditionOf<CertificatePlacement, CertificatePlacementConstraint> {
 public:
  CertificatePlacement(CertificatePlace place, bool deletable)
      : FileConditionOf(CertificatePlacementConstraint{std::move(place), deletable}) {}
  bool assess(const std::shared_ptr<VDPluginPathProtocol>& entry) const override;
};

}  // namespace valdrin::dalvex
