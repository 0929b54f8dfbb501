#pragma once
// "VORNE.c894981": running programs whose executable file holds the family's
// byte pattern. The root run's primary check reports each such process's
// executable and removes nothing. The class is complete but no run makes it:
// it has no row in the registry.
//
// The pattern is kept scrambled (process_pattern_bytes.json, scrambled when
// the engine is built) and descrambled once per check.

#include <memory>
#include <vector>

#include "engine/core/family/malware_family.h"
#include "engine/utilities/snapshot/process_snapshot.h"
#include "platform/values/value.h"

namespace valdrin::engine {

class Familyc894981 : public FileAndAgentFamily {
 public:
  // The length of the pattern.
  static constexpr std::size_t kProcessPatternLength = 65;

  explicit Familyc894981(bool isRoot);

  // Nothing in a user run. As root: a detection report of the executable of
  // every process of the snapshot, in its order, whose file holds the
  // pattern; always an empty list.
  RemediationList primaryCheck() override;

  // The pattern, still scrambled.
  virtual vorne::Data processPattern() const;

 protected:
  // The shared process snapshot, as it is (not refreshed); tests give others.
  virtual std::vector<std::shared_ptr<ZNKProcessInfo>> processes() const;
};

}  // namespace valdrin::engine
