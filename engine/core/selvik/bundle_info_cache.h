#pragma once
// The signing identities of the installed applications, read once per
// process and shared by heuristic A and the families that walk the installed
// applications. Protected system software and the maker's own software are
// left out.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/concurrency/dispatch_semaphore.h"
#include "platform/values/file_url.h"

namespace valdrin::engine {

// One installed application. Each hashed field is present exactly when the
// identifier it is made from is present.
struct SelvikBundleInfo {
  vorne::FileURL url;                                 // as the registry gives it
  std::optional<std::string> bundleIdentifier;        // the signing identifier
  std::optional<std::string> teamIdentifier;
  std::optional<std::string> hashedTeamIdentifier;    // sha256Hex of teamIdentifier
  std::optional<std::string> hashedBundleIdentifier;  // sha256Hex of bundleIdentifier

  explicit SelvikBundleInfo(vorne::FileURL location) : url(std::move(location)) {}
};

// Where population reads the machine. The default reads the application
// registry, the integrity configuration and the integrity guard; tests give
// their own.
struct SelvikMachine {
  // 0 and the registered application URLs (nullopt for a record without
  // one), or the status that stopped the read.
  std::function<int(std::vector<std::optional<vorne::FileURL>>&)> registeredApplications;
  // Whether the integrity protection is in force (unrestricted file-system
  // access not granted).
  std::function<bool()> integrityEnforced;
  // Whether the integrity guard protects this code file.
  std::function<bool(const std::string&)> isProtectedCode;

  static SelvikMachine current();
};

// The queue label of population.
inline constexpr const char* kSelvikBundleInfoCacheQueueLabel = "com.orvel.ZNK.SelvikBundleInfoCacheQueue";

class SelvikBundleInfoCache {
 public:
  // The process's one cache, made and filled on first access; concurrent
  // first accesses wait for that one population. Never replaced or emptied.
  static SelvikBundleInfoCache& shared();

  // An empty cache, then populate() over the machine given.
  explicit SelvikBundleInfoCache(SelvikMachine machine = SelvikMachine::current());

  SelvikBundleInfoCache(const SelvikBundleInfoCache&) = delete;
  SelvikBundleInfoCache& operator=(const SelvikBundleInfoCache&) = delete;

  // Replaces the content with the currently registered applications, one task
  // per registered URL, and returns when every task has finished. A registry
  // that fails leaves the cache empty. Never throws.
  void populate();

  // The entries whose team identifier (an absent argument: those without
  // one), or its digest, equals the argument, in cache order.
  std::vector<SelvikBundleInfo> bundleInfosMatchingTeamIdentifier(const std::optional<std::string>& teamIdentifier);
  std::vector<SelvikBundleInfo> bundleInfosMatchingHashedTeamIdentifier(
      const std::optional<std::string>& hashedTeamIdentifier);

  // The content, in the order the tasks finished. Read without the semaphore
  // once shared() has returned: nothing appends after population.
  std::vector<SelvikBundleInfo> bundleInfos;

  // Tests: what the first access to shared() reads, set before it.
  static void setMachineForFirstAccess(SelvikMachine machine);

 private:
  // The entry of one registered URL, or nothing when it is left out.
  std::optional<SelvikBundleInfo> examine(const vorne::FileURL& url, bool integrityEnforced) const;

  // The entries whose field equals the value (optional equality), under the
  // semaphore.
  std::vector<SelvikBundleInfo> bundleInfosWhere(std::optional<std::string> SelvikBundleInfo::*field,
                                                 const std::optional<std::string>& value);

  const SelvikMachine machine_;
  vorne::DispatchSemaphore bundleInfoSemaphore_{1};
};

}  // namespace valdrin::engine
