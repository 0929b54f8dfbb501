#pragma once
// The removal engine's units of repair work. A family's check hands them to
// the engine, which calls remediate() on each whose needsRemediation is set
// and then reads its actionRecord. Remediations are held by shared_ptr: a
// check may name one object several times, and the flag makes the engine run
// it once.
//
// Specialised remediations whose constructor takes more than the family name
// have no family-only constructor at all, so that misuse does not compile.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/logging/engine_log.h"

namespace valdrin::engine {

class Remediation {
 public:
  // No work yet: needsRemediation false, an empty record.
  explicit Remediation(std::string family);
  virtual ~Remediation() = default;
  Remediation(const Remediation&) = delete;
  Remediation& operator=(const Remediation&) = delete;

  // The detection name every report and record of this work carries.
  const std::string& malwareFamily() const { return malwareFamily_; }
  void setMalwareFamily(std::string family) { malwareFamily_ = std::move(family); }

  // One (path or label, action text) pair per action taken, in order.
  const std::vector<ActionRecord>& actionRecord() const { return actionRecord_; }
  std::vector<ActionRecord>& actionRecord() { return actionRecord_; }

  bool needsRemediation() const { return needsRemediation_; }
  void setNeedsRemediation(bool needed) { needsRemediation_ = needed; }

  // Carries out the work; never throws. The base does nothing.
  virtual void remediate() {}

 protected:
  // Appends the pair to actionRecord and writes the matching file-action record.
  void recordAction(const std::string& path, std::string_view action);

 private:
  std::string malwareFamily_;
  std::vector<ActionRecord> actionRecord_;
  bool needsRemediation_ = false;
};

// Deletes files and folders, each reported as "file_removal" and recorded
// "Delete" or "Delete failed".
class FileRemoval : public Remediation {
 public:
  explicit FileRemoval(std::string family);

  // The paths to delete, as the family gave them, in the order added.
  const std::vector<std::string>& filePathList() const { return filePathList_; }

  // Ignores "" and a path already listed; otherwise appends it and sets
  // needsRemediation. Whether something is there is not asked.
  void addPath(const std::string& path);
  bool hasPaths() const { return !filePathList_.empty(); }

  // For each path in order: an event report of the file as it is, the
  // deletion through removeFile (links removed as links, never followed), the
  // record and the report's outcome. Clears needsRemediation at the end.
  void remediate() override;

 private:
  std::vector<std::string> filePathList_;
};

// Servio job plists: each is unloaded ("Unload" / "Unload failed") and then
// deleted as a FileRemoval deletes, whether or not the unload worked.
class AgentRemoval : public FileRemoval {
 public:
  explicit AgentRemoval(std::string family);
  void remediate() override;
};

// Records its paths ("Log") and touches nothing. needsRemediation stays set,
// so an engine that asks again finds it again.
class FileLog : public FileRemoval {
 public:
  explicit FileLog(std::string family);
  void remediate() override;
};

// Quarantines nothing: its remediate() is the base one. No family makes it.
class FileQuarantine : public Remediation {
 public:
  explicit FileQuarantine(std::string family);
};

using RemediationList = std::vector<std::shared_ptr<Remediation>>;

}  // namespace valdrin::engine
