/*
 * Answers queries by walking the matching rules in their stored order; the pointers in that list
 * must not be null, as the queries dereference each rule they visit.
 */
#include "framework/files/yara/yara_scan_result.h"

#include <algorithm>

namespace valdrin {

bool YaraScanResult::hasMatches() const { return !matching_.empty(); }

bool YaraScanResult::hasMatch(const std::string& identifier) const {
  return std::any_of(matching_.begin(), matching_.end(),
                     [&](const auto& rule) { return rule->identifier() == identifier; });
}

// An empty prefix fits every identifier, so it gives the same answer as hasMatches.
bool YaraScanResult::hasMatchWithPrefix(const std::string& prefix) const {
  return std::any_of(matching_.begin(), matching_.end(),
                     [&](const auto& rule) { return rule->identifier().starts_with(prefix); });
}

std::string YaraScanResult::matchingRuleNames() const {
  std::string names;
  for (std::size_t index = 0; index < matching_.size(); ++index) {
    if (index > 0) names += ", ";
    names += matching_[index]->identifier();
  }
  return names;
}

}  // namespace valdrin
