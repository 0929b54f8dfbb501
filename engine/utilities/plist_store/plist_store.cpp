/*
 * Answers which job property lists carry given program arguments and keys, either from one folder
 * read afresh or from the cached list of the current domain. Both ways load through loadPlists and
 * select through matches. cached() fills a domain on its first access, and currentDomainPlists()
 * picks the domain by asking runningAsRoot() again on each call. Cache entries leave through
 * removeAll, called by prune and by a cached query that meets a match whose file is gone.
 */
#include "engine/utilities/plist_store/plist_store.h"

#include <algorithm>
#include <mutex>

#include "engine/core/logging/engine_log.h"
#include "engine/utilities/paths/file_listing.h"
#include "engine/utilities/paths/path_text.h"
#include "engine/utilities/plist/fs_utils_error.h"

namespace valdrin::engine::PlistStore {

namespace {

// One domain's cached list: made once, at its first use; the lock only
// guards that first load.
struct Domain {
  std::mutex lock;
  bool made = false;
  std::optional<Plists> plists;
};

Domain& systemDomain() {
  static Domain domain;
  return domain;
}

Domain& userDomain() {
  static Domain domain;
  return domain;
}

std::optional<Plists>& cached(Domain& domain, bool isRootDomain, const std::vector<std::string>& directories) {
  std::lock_guard guard(domain.lock);
  if (!domain.made) {
    // For the domain that does not fit the current identity the optional stays empty, which
    // callers can tell from a loaded list without entries.
    if (runningAsRoot() == isRootDomain) domain.plists = loadPlists(directories);
    // Set after the load, so a load that throws leaves the domain unmade and the next access tries
    // again. It is set for the absent list too, so a later change of identity does not fill it.
    domain.made = true;
  }
  return domain.plists;
}

std::optional<Plists>& currentDomainPlists() { return runningAsRoot() ? systemPlists() : userPlists(); }

// Tests presence, not number or order: wanted {"a", "a"} is met by have {"a"}, and an empty wanted
// is always met.
bool includesAll(const std::vector<std::string>& have, const std::vector<std::string>& wanted) {
  return std::all_of(wanted.begin(), wanted.end(),
                     [&](const std::string& item) { return std::find(have.begin(), have.end(), item) != have.end(); });
}

bool matches(const Plist& plist, const std::vector<std::string>& programArguments,
             const std::vector<std::string>& keys) {
  try {
    const auto arguments = plist.programArguments();
    // Without this check an empty query would accept a plist with an empty argument list, since
    // includesAll then asks for nothing.
    if (arguments.empty()) return false;
    return includesAll(arguments, programArguments) && includesAll(plist.allKeys(), keys);
  } catch (const FSUtils&) {
    return false;
  }
}

void removeAll(Plists& plists, const std::string& path) {
  std::erase_if(plists, [&](const std::shared_ptr<Plist>& plist) { return plist->plistPath() == path; });
}

}  // namespace

const std::vector<std::string>& userDirectories() {
  static const std::vector<std::string> directories{"~/Library/LaunchAgents"};
  return directories;
}

const std::vector<std::string>& systemDirectories() {
  static const std::vector<std::string> directories{"/Library/LaunchDaemons", "/Library/LaunchAgents/"};
  return directories;
}

std::optional<Plists>& systemPlists() { return cached(systemDomain(), true, systemDirectories()); }

std::optional<Plists>& userPlists() { return cached(userDomain(), false, userDirectories()); }

Plists loadPlists(const std::vector<std::string>& directories) {
  Plists loaded;
  for (const auto& directory : directories) {
    if (!FileSystemUtils::fileExists(directory)) continue;
    // "/Library/LaunchAgents/" already ends in a slash: a doubled one would
    // give the file a second spelling that removal could not prune by.
    const std::string folder = directory.ends_with('/') ? directory : directory + "/";
    for (const auto& entry : FileSystemUtils::recursiveContents(tildeExpanded(directory))) {
      try {
        loaded.push_back(std::make_shared<Plist>(folder + entry));
      } catch (const FSUtils&) {
        // Sub-folders, other files and oversized lists are not jobs of the cache.
      }
    }
  }
  return loaded;
}

Plists plists(const std::string& directory, const std::vector<std::string>& programArguments,
              const std::vector<std::string>& keys) {
  Plists found;
  if (!FileSystemUtils::fileExists(tildeExpanded(directory))) return found;
  for (auto& plist : loadPlists({directory})) {
    if (matches(*plist, programArguments, keys)) found.push_back(std::move(plist));
  }
  return found;
}

Plists plists(const std::vector<std::string>& programArguments, const std::vector<std::string>& keys) {
  Plists found;
  auto& cache = currentDomainPlists();
  if (!cache) return found;
  // The walk goes over the list as it was when it began; pruning changes the cache.
  const Plists snapshot = *cache;
  for (const auto& plist : snapshot) {
    if (!matches(*plist, programArguments, keys)) continue;
    // Checked for matches only, so a vanished file that the query does not match stays in the
    // cache.
    if (FileSystemUtils::fileExists(plist->plistPath())) {
      found.push_back(plist);
    } else {
      // The snapshot still owns this Plist, so it outlives the removal of the cache's own pointers
      // to it.
      removeAll(*cache, plist->plistPath());
    }
  }
  return found;
}

void prune(const std::string& path) {
  auto& cache = currentDomainPlists();
  if (cache) removeAll(*cache, path);
}

void resetForTesting() {
  for (Domain* domain : {&systemDomain(), &userDomain()}) {
    std::lock_guard guard(domain->lock);
    // With made cleared, cached() asks runningAsRoot() and loads again; references to the optional
    // stay valid, but its former entries are gone.
    domain->made = false;
    domain->plists.reset();
  }
}

}  // namespace valdrin::engine::PlistStore
