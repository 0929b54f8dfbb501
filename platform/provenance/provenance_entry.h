#pragma once
// One entry of the provenance store, as callers of the provenance service see it.

#include <string>

namespace vorne {

struct ProvenanceEntry {
  std::string url;
  std::string bundleID;
  std::string teamID;
  std::string signingID;
  std::string cdhash;

  friend bool operator==(const ProvenanceEntry&, const ProvenanceEntry&) = default;
};

}  // namespace vorne
