#pragma once
// A plugin's whole declaration: the list of records the executor starts from.

#include <utility>

#include "dsl/records/remediation_records.h"

namespace valdrin::dsl {

struct Remediations {
  Remediations() = default;
  explicit Remediations(RemediationList declared) : content(std::move(declared)) {}

  RemediationList content;
};

}  // namespace valdrin::dsl
