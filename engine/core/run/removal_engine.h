#pragma once
// The removal engine's run: the registry's families asked in a primary and
// then a secondary pass, what they return carried out and reported in at
// most three check cycles per family and pass, and in the root run the two
// Selvik heuristics. What a run found and did is visible only in its records,
// reports and log lines; the run itself answers nothing and throws nothing.

#include <memory>
#include <vector>

#include "engine/core/family/malware_family.h"

namespace valdrin::engine {

// One whole run as root (the daemon run, for the whole machine) or as the
// logged-in user (the agent run): "Daemon start." / "Agent start.", rapid
// aging on, runningAsRoot set, the registry made, both passes, the
// heuristics (root only), "Daemon finished." / "Agent finished.", rapid
// aging off.
void runRemovalEngine(bool isRoot);

// One pass over the families in their order: the primary check when
// `primary`, else the secondary one, each answer carried out and reported,
// at most three cycles per family ("Family <name> max check limit reached"
// after the third, whatever the last answer was). Whatever a check or a
// remediation throws becomes one error record of the family, and the pass
// goes on with the next remediation or family.
void checkAndRemediate(const std::vector<std::shared_ptr<MalwareFamily>>& families, bool primary);

}  // namespace valdrin::engine
