#include "engine/core/selvik/bundle_info_cache.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <mutex>

#include "engine/utilities/codesig/code_signature_info.h"
#include "engine/utilities/codesig/signature_memory.h"
#include "engine/utilities/hashes/hashes.h"
#include "engine/utilities/snapshot/process_snapshot.h"
#include "platform/appregistry/app_registry.h"
#include "platform/codesign/codesign.h"
#include "platform/codesign/integrity.h"
#include "platform/concurrency/dispatch_group.h"
#include "platform/concurrency/dispatch_queue.h"
#include "platform/posix/unique_fd.h"

namespace valdrin::engine {
namespace {

struct FirstAccess {
  std::mutex lock;
  std::optional<SelvikMachine> machine;
};

FirstAccess& firstAccess() {
  static FirstAccess access;
  return access;
}

// The file whose protection decides whether an application is protected
// system software: the guard marks code files, so a bundle counts by the main
// executable it runs. Empty when that cannot be found.
std::string codeFileOf(const std::string& path, bool isFolder) {
  if (!isFolder) return path;
  std::shared_ptr<vorne::StaticCode> code;
  if (vorne::StaticCode::create(path, "", code, signatureMemory()->paths()) != vorne::kStatusSuccess || !code) {
    return {};
  }
  return code->mainExecutable().string();
}

}  // namespace

SelvikMachine SelvikMachine::current() {
  return SelvikMachine{
      [](std::vector<std::optional<vorne::FileURL>>& urls) { return vorne::apps::copyApplicationURLs(urls); },
      [] { return vorne::integrityCheckAllowance(kUnrestrictedFileSystemAllowance) != 0; },
      [](const std::string& path) {
        return !path.empty() && vorne::integrityTrustQuery(path.c_str(), kSystemProgramTrustClass) == 0;
      },
  };
}

SelvikBundleInfoCache& SelvikBundleInfoCache::shared() {
  // A function-local static is made once; other first accessors wait until
  // its constructor, and with it the population, has finished.
  static SelvikBundleInfoCache cache([] {
    auto& access = firstAccess();
    std::lock_guard guard(access.lock);
    return access.machine ? *access.machine : SelvikMachine::current();
  }());
  return cache;
}

void SelvikBundleInfoCache::setMachineForFirstAccess(SelvikMachine machine) {
  auto& access = firstAccess();
  std::lock_guard guard(access.lock);
  access.machine = std::move(machine);
}

SelvikBundleInfoCache::SelvikBundleInfoCache(SelvikMachine machine) : machine_(std::move(machine)) { populate(); }

void SelvikBundleInfoCache::populate() {
  bundleInfoSemaphore_.wait();
  bundleInfos.clear();
  bundleInfoSemaphore_.signal();

  const auto queue = vorne::DispatchQueue::concurrent(kSelvikBundleInfoCacheQueueLabel, vorne::QualityOfService::Background);
  vorne::DispatchGroup group;
  const bool enforced = machine_.integrityEnforced();

  std::vector<std::optional<vorne::FileURL>> urls;
  if (machine_.registeredApplications(urls) != 0) return;

  for (const auto& url : urls) {
    if (!url) continue;
    group.async(queue, [this, url = *url, enforced] {
      // An application that cannot be examined (memory exhausted) is left
      // out; it must not end the run.
      std::optional<SelvikBundleInfo> entry;
      try {
        entry = examine(url, enforced);
      } catch (const std::exception&) {
      }
      if (!entry) return;
      bundleInfoSemaphore_.wait();
      bundleInfos.push_back(std::move(*entry));
      bundleInfoSemaphore_.signal();
    });
  }
  group.wait();
}

std::optional<SelvikBundleInfo> SelvikBundleInfoCache::examine(const vorne::FileURL& url, bool enforced) const {
  // One open answers whether something is there, whether it can be read and
  // what it is. It never waits: a FIFO or device that a registry entry names
  // is left out instead of stalling the run, as is anything but a folder or a
  // regular file. Links are followed, as the registry's URLs are.
  const std::string& path = url.path();
  vorne::UniqueFd opened(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  struct stat status {};
  if (!opened || ::fstat(opened.get(), &status) != 0) return std::nullopt;
  const bool isFolder = S_ISDIR(status.st_mode);
  if (!isFolder && !S_ISREG(status.st_mode)) return std::nullopt;
  opened.reset();

  // The guard is asked only while its protection is in force.
  if (enforced && machine_.isProtectedCode(codeFileOf(path, isFolder))) return std::nullopt;
  // Signatures are read without the validity and revocation check: only the
  // identifiers are wanted. The summary carries the maker check
  // (isOrvelSigned), made once.
  const auto summary = CodeSignatureInfo::make(url, false);
  if (!summary || summary->isOrvelSigned) return std::nullopt;

  SelvikBundleInfo entry(url);
  if (summary->teamIdentifier) {
    entry.teamIdentifier = summary->teamIdentifier;
    entry.hashedTeamIdentifier = sha256Hex(*summary->teamIdentifier);
  }
  if (summary->bundleIdentifier) {
    entry.bundleIdentifier = summary->bundleIdentifier;
    entry.hashedBundleIdentifier = sha256Hex(*summary->bundleIdentifier);
  }
  return entry;
}

std::vector<SelvikBundleInfo> SelvikBundleInfoCache::bundleInfosWhere(
    std::optional<std::string> SelvikBundleInfo::*field, const std::optional<std::string>& value) {
  std::vector<SelvikBundleInfo> found;
  bundleInfoSemaphore_.wait();
  for (const auto& entry : bundleInfos) {
    if (entry.*field == value) found.push_back(entry);
  }
  bundleInfoSemaphore_.signal();
  return found;
}

std::vector<SelvikBundleInfo> SelvikBundleInfoCache::bundleInfosMatchingTeamIdentifier(
    const std::optional<std::string>& teamIdentifier) {
  return bundleInfosWhere(&SelvikBundleInfo::teamIdentifier, teamIdentifier);
}

std::vector<SelvikBundleInfo> SelvikBundleInfoCache::bundleInfosMatchingHashedTeamIdentifier(
    const std::optional<std::string>& hashedTeamIdentifier) {
  return bundleInfosWhere(&SelvikBundleInfo::hashedTeamIdentifier, hashedTeamIdentifier);
}

}  // namespace valdrin::engine
