#pragma once
// Removes the configuration profiles a family found, by identifier. The
// records name the kind of item only ("Config Profile"); an identifier shows
// up only in the error of a refused removal.

#include <functional>
#include <string>
#include <vector>

#include "engine/core/remediation/remediation.h"
#include "engine/utilities/profiles/config_profile.h"

namespace valdrin::engine {

class ConfigProfileRemoval : public Remediation {
 public:
  // How one profile is removed: ConfigProfile::removeProfile, or a stand-in in
  // tests. It may throw.
  using Remover = std::function<ConfigProfile::RemovalResult(const std::string& identifier)>;

  static constexpr const char* kRecordSubject = "Config Profile";

  // Nothing to remove yet: needsRemediation stays false until a profile is added.
  explicit ConfigProfileRemoval(std::string family);
  ConfigProfileRemoval(std::string family, Remover remover);

  // The identifiers to remove, without repeats, in the order added.
  const std::vector<std::string>& profileList() const { return profileList_; }
  std::vector<std::string>& profileList() { return profileList_; }

  // Appends the identifier unless it is listed already, and then sets needsRemediation.
  void addProfile(const std::string& identifier);

  // Each profile in order: removed is ("Config Profile", "Action") with its
  // file-action record; refused is ("Config Profile", "Action failed"), with
  // no file-action record, and,
  // with a message, the error "Failed to remove <id> : <message>)"; a removal
  // that throws is an error record of the error's name and nothing else. The
  // flag is cleared once a removal answered.
  void remediate() override;

 private:
  Remover remover_;
  std::vector<std::string> profileList_;
};

}  // namespace valdrin::engine
