#pragma once
// A family whose check starts from the run's cached Servio jobs (the Haskeret
// and Glovenar families).

#include <optional>
#include <string>
#include <vector>

#include "engine/core/family/malware_family.h"
#include "engine/utilities/plist_store/plist_store.h"

namespace valdrin::engine {

// A family that finds its jobs in the run's cached job lists; tests name
// other folders by overriding jobsWith.
class JobQueryFamily : public FileAndAgentFamily {
 public:
  using FileAndAgentFamily::FileAndAgentFamily;

 protected:
  // The cached jobs of the run's domain with every argument and key.
  virtual PlistStore::Plists jobsWith(const std::vector<std::string>& arguments, const std::vector<std::string>& keys);
};

// The job's program arguments; nothing when they cannot be read, and the
// job is then skipped without a record.
std::optional<std::vector<std::string>> programArgumentsOf(const Plist& job);

}  // namespace valdrin::engine
