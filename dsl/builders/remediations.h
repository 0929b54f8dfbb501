#pragma once
// A plugin's whole declaration: the list of records the executor starts from.
//
//   Remediations declarations = Remediations(Service(ExecutableYara(rule)), File(path).reportOnly());
//
// The components are one declaration block (remediation_array_builder.h),
// evaluated once when the value is made.

#include <utility>

#include "dsl/builders/remediation_array_builder.h"
#include "dsl/records/remediation_records.h"

namespace valdrin::dsl {

struct Remediations {
  Remediations() = default;
  explicit Remediations(RemediationList declared) : content(std::move(declared)) {}
  template <RemediationComponent... Components>
    requires(sizeof...(Components) > 0)
  explicit Remediations(const Components&... components)
      : content(RemediationArrayBuilder::buildBlock(components...)) {}

  RemediationList content;
};

}  // namespace valdrin::dsl
