#pragma once
// The test infection of a family known only by its paths, laid for one run
// ("root" or "user") by the family's planting program:
//   planted  every entry of that run (the console user's home for "~"), with
//            harmless content; each agent a job file that runs the sleeper,
//            loaded and running ("running <pid> <sleeper>");
//   kept     the other run's entries, laid the same way (a root entry for
//            the user run and the reverse), each agent's sleeper, and the
//            look-alikes: every name one folder deeper ("nested/<name>"),
//            every agent with ".bak" added, and every "~" entry in another
//            user's home and in root's (the "~" of a root run).
// A path listed with a trailing "/" is laid at the name without it.

#include <set>
#include <string>

#include "engine/core/family/malware_family.h"

namespace valdrin::testing {

struct PathListPlantingOptions {
  // Paths of the lists, as the family writes them, laid as folders with
  // content rather than as files.
  std::set<std::string> folders;
  // Paths of the lists not laid at all: the user of their run cannot remove
  // them in the machine (a user's entry in "/Applications", which only root
  // may change there), so the host tests cover them.
  std::set<std::string> notLaid;
  // Further job files that look like the family's and must stay ("~" in the
  // console user's home), laid but never loaded.
  std::set<std::string> agentLookAlikes;
  // A family no run creates: every entry is laid for the user of its run
  // and printed kept, its jobs laid but never loaded.
  bool neverCreated = false;
};

// The whole main of a family's planting program "<program> root|user", run
// as root in a Vorne machine: 0 once planted, 64 for a wrong call, 1 when a
// step failed (named on standard error).
int plantPathListFamily(const char* program, const engine::FileAndAgentFamily& family, int argc, char** argv,
                        const PathListPlantingOptions& options = {});

}  // namespace valdrin::testing
