#pragma once
// The Qrel protocol of the index daemon (vaskernd), in the system namespace:
//   gatherItemsMatching:inScopes:timeLimit:reply:
//     (predicate text, scopes array, time limit in milliseconds)
//     -> (outcome, array of item attribute dictionaries)
// The predicate text is the predicate's exact text (Predicate::exactText):
// the daemon compiles it again. The items come in the walk's order. The
// outcome says whether they are all (Complete), the ones found before the
// time limit (TimedOut), or whether the daemon declined to answer
// (Declined: a scope it does not hold, a text it cannot compile, more items
// than kMostIndexItems), in which case the asker walks.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/qrel/interface.h"

namespace vorne::metadata {

inline constexpr const char* kIndexServiceName = "com.orvel.vaskern";
inline constexpr const char* kGatherSelector = "gatherItemsMatching:inScopes:timeLimit:reply:";

enum class IndexOutcome : std::int64_t { Complete = 0, TimedOut = 1, Declined = 2 };

// The most items one answer carries: at a few hundred bytes an item this
// keeps a reply well below the Qrel frame limit of 4 MiB.
inline constexpr std::size_t kMostIndexItems = 8000;

std::shared_ptr<const qrel::Interface> indexInterface();

}  // namespace vorne::metadata
