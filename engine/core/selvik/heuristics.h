#pragma once
// The two report-only heuristics of the root run: software signed by a
// developer team of the digest list (team_digests.h) is reported, never
// removed or changed.

#include <memory>
#include <vector>

#include "engine/core/reports/reporting_manager.h"
#include "engine/core/selvik/bundle_info_cache.h"
#include "engine/utilities/snapshot/process_snapshot.h"

namespace valdrin::engine {

inline constexpr const char* kSelvikHeuristicAFamily = "HEUR.Selvik.A";
inline constexpr const char* kSelvikHeuristicBFamily = "HEUR.Selvik.B";
// The queue label of heuristic B.
inline constexpr const char* kSelvikHeuristicBQueueLabel = "com.orvel.ZNK.Selvik.B";

// Every application of the shared cache whose team is listed: one detection
// report per entry (so per registered URL), digest by digest in list order.
// Returns when all are submitted.
void runSelvikHeuristicA();
void runSelvikHeuristicA(SelvikBundleInfoCache& cache, ZNKReportingManager& manager);

// The executable of every process of the collector's latest picture (no new
// picture is taken) whose team is listed: one detection report per process,
// built and submitted on the worker threads in no fixed order. Returns when
// every process has been checked.
void runSelvikHeuristicB();
void runSelvikHeuristicB(const std::vector<std::shared_ptr<ZNKProcessInfo>>& processes,
                         ZNKReportingManager& manager);

}  // namespace valdrin::engine
