#pragma once
// The parts a run is made of, so tests can run the engine's sequence with
// their own families and heuristics. runRemovalEngine(isRoot) runs it with
// the real ones.

#include <functional>
#include <memory>
#include <vector>

#include "engine/core/family/malware_family.h"

namespace valdrin::engine {

struct EngineRunParts {
  // The run's families, in the order they are asked.
  std::function<std::vector<std::shared_ptr<MalwareFamily>>(bool isRoot)> makeFamilies;
  // The root run's heuristics, A first.
  std::function<void()> heuristicA;
  std::function<void()> heuristicB;
};

// The registry and the Selvik heuristics.
EngineRunParts productionRunParts();

void runRemovalEngine(bool isRoot, const EngineRunParts& parts);

}  // namespace valdrin::engine
