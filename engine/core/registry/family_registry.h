#pragma once
// The fixed, ordered list of the malware families a run creates and asks in
// both passes. Classes that are deliberately left out (defined but never run)
// have no row, so nothing can create them through here.

#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "engine/core/family/malware_family.h"

namespace valdrin::engine {

struct FamilyRegistration {
  std::string_view className;
  // The detection name the family's object gives itself.
  std::string_view familyName;
  // Makes the family for the run's kind; null while the class is not built
  // yet: such a row keeps its place and name, but the run creates and asks
  // nothing for it.
  std::shared_ptr<MalwareFamily> (*make)(bool isRoot);

  constexpr bool isPending() const { return make == nullptr; }
};

// Every row, in the order the run asks the families.
std::span<const FamilyRegistration> familyRegistry();

// One new object per built row, in registry order, made with the run's root flag.
std::vector<std::shared_ptr<MalwareFamily>> makeRegisteredFamilies(bool isRoot);

// The classes of the rows that have no maker yet, in registry order.
std::vector<std::string_view> pendingFamilyClasses();

}  // namespace valdrin::engine
