#pragma once
// The Servio job property lists of the engine's domain, loaded once per run
// and kept as a cache that only shrinks. The domain follows runningAsRoot():
// as root the machine's launch daemons and agents, otherwise the user's agents.
// The engine runs its families on one thread: after its thread-safe first
// load the cache is read and pruned without a lock.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/utilities/plist_store/plist.h"

namespace valdrin::engine::PlistStore {

using Plists = std::vector<std::shared_ptr<Plist>>;

// "~/Library/LaunchAgents".
const std::vector<std::string>& userDirectories();
// "/Library/LaunchDaemons", "/Library/LaunchAgents/".
const std::vector<std::string>& systemDirectories();

// The cached lists, each made on first use from runningAsRoot() at that
// moment: the system directories' lists as root (the user list stays absent),
// the user directories' otherwise (the system list stays absent).
std::optional<Plists>& systemPlists();
std::optional<Plists>& userPlists();

// Every file at any depth below the directories that loads as a Plist with the
// default limit, whatever its name; the rest are skipped silently. A missing
// directory gives nothing. Paths join the directory as given, "/" (only when
// it does not already end in one) and the entry, so a file has one spelling.
Plists loadPlists(const std::vector<std::string>& directories);

// The plists of `directory`, loaded afresh, whose program arguments include
// every text of `programArguments` and whose keys include every key of `keys`
// (a plist without program arguments never matches).
Plists plists(const std::string& directory, const std::vector<std::string>& programArguments,
              const std::vector<std::string>& keys);

// The same over the cached list of the current domain. A matching plist whose
// file is gone is dropped from the cache instead of returned. The objects are
// the cached ones, with the content loaded at the first use.
Plists plists(const std::vector<std::string>& programArguments, const std::vector<std::string>& keys);

// Drops every entry whose plistPath() equals `path` from the current domain's
// cached list, loading it first if this is its first use.
void prune(const std::string& path);

// For tests: both lists are made again at their next use.
void resetForTesting();

}  // namespace valdrin::engine::PlistStore
