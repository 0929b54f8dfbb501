#pragma once
// For people writing plugins: a declaration list as the executor receives
// it, one line per record, follow-ups indented below their record.
//
//   1. service tag="agent" reportOnly conditions=2 onMatch=1 followUps=1
//      1. proxy hosts=[127.0.0.1, localhost] ports=[8080]
//   2. file path="/Library/x/agent" conditions=1
//
// Kinds: proxy, service, file, process, lorwynAppExtension; a flag is shown
// only when set. Text that came from the machine (paths, tags, hosts) is
// printed with control characters and "\" escaped.

#include <string>

#include "dsl/builders/remediations.h"
#include "dsl/records/remediation_records.h"

namespace valdrin::dsl::testing {

std::string dumpDeclarations(const RemediationList& records);
inline std::string dumpDeclarations(const Remediations& declarations) {
  return dumpDeclarations(declarations.content);
}

}  // namespace valdrin::dsl::testing
