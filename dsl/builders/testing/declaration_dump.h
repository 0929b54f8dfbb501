#pragma once
// For people writing plugins: a declaration list as the executor receives
// it, one line per record, follow-ups indented below their record.
//
//   1. service tag="agent" reportOnly conditions=[ArgumentCount(2)] onMatch=1 followUps=1
//      1. proxy hosts=[127.0.0.1, localhost] ports=[8080]
//   2. file path="/Library/x/agent" conditions=[MaxFileSize(20971520), FileYara(rule)]
//
// Kinds: proxy, service, file, process, lorwynAppExtension; a flag is shown
// only when set. Conditions show their class and what they were made with
// (values as Case([...]), nested lists in brackets, rules as "rule"), so a
// plugin's test can state its fixed constants. Text is printed with control
// characters and "\" escaped.

#include <string>
#include <vector>

#include "dsl/builders/remediations.h"
#include "dsl/records/remediation_records.h"

namespace valdrin::dsl::testing {

std::string dumpDeclarations(const RemediationList& records);
inline std::string dumpDeclarations(const Remediations& declarations) {
  return dumpDeclarations(declarations.content);
}
// The same, one element per line.
std::vector<std::string> dumpedLines(const Remediations& declarations);

}  // namespace valdrin::dsl::testing
