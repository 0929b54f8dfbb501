#pragma once
// For the families' machine tests: the engine's runs, each in a process of its
// own as the plugin's run is (the engine's caches, such as the job property
// lists and the process picture, live as long as the process), and the family
// records the runs leave.

#include <sys/types.h>

#include <string>

namespace valdrin::engine::testing {

// One run of the registry's families in a forked child: as root, or as the
// console user. `withHeuristics` false leaves the root run's Selvik heuristics
// out, for tests whose machine has nothing for them.
void runEngineInChild(bool isRoot, bool withHeuristics = true);

// How many family records naming `family` the writer (0 for the root run, the
// console user's uid for the user run) has left in the message tracer.
int familyRecordCount(const std::string& family, uid_t writer);

}  // namespace valdrin::engine::testing
