#pragma once
// For tests of the engine and its families: a family whose checks answer
// from a script, and the capture of what one check cycle did.

#include <deque>
#include <string>
#include <vector>

#include "engine/core/family/malware_family.h"
#include "platform/messagetracer/testing.h"

namespace valdrin::engine::testing {

// Answers each check with the next list of its script, then with nothing,
// and counts the calls. Lists may name the same remediation more than once.
class ScriptedFamily : public MalwareFamily {
 public:
  ScriptedFamily(std::string name, bool isRoot);

  void scriptPrimary(std::vector<RemediationList> answers);
  void scriptSecondary(std::vector<RemediationList> answers);

  RemediationList primaryCheck() override;
  RemediationList secondaryCheck() override;

  int primaryCalls() const { return primaryCalls_; }
  int secondaryCalls() const { return secondaryCalls_; }

 private:
  std::deque<RemediationList> primary_;
  std::deque<RemediationList> secondary_;
  int primaryCalls_ = 0;
  int secondaryCalls_ = 0;
};

// One report record as the writer wrote it: the entry's file name (homes as
// "~") and the report's type, status and family.
struct CapturedReport {
  std::string fileName;
  std::string eventType;
  std::string eventStatus;
  std::string malwareFamily;
  friend bool operator==(const CapturedReport&, const CapturedReport&) = default;
};

// Runs remediations the way the engine runs one cycle (each object once,
// only while it needs remediation) and reads back what they left: their
// actionRecord pairs, the file-action records and the report records. The
// capture starts when the object is made.
class CycleCapture {
 public:
  // Runs the list and answers the actionRecord pairs of the remediations run,
  // in order.
  std::vector<ActionRecord> run(const RemediationList& remediations);

  // (file name, status) of each file-action record since the capture began.
  std::vector<std::pair<std::string, std::string>> fileActions() const;
  // One entry per report record since the capture began.
  std::vector<CapturedReport> reports() const;

  const vorne::messagetracer::testing::CapturedRecords& records() const { return records_; }

 private:
  vorne::messagetracer::testing::CapturedRecords records_;
};

}  // namespace valdrin::engine::testing
