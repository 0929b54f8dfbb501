/*
 * Answers a digest from a process-wide table when the fstat shows an unchanged, settled file, and
 * otherwise reads and hashes the file block by block. The same settled check, made once at the
 * start, decides both whether the table is consulted and whether the new digest is stored. The
 * table's mutex is held only around a lookup, an insert or a clear, not while reading, so two
 * threads may hash one file at the same time; the second insert then leaves the first in place.
 */
#include "framework/files/path/file_digest.h"

#include <errno.h>
#include <time.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <tuple>

#include "framework/files/path/file_errors.h"
#include "framework/runtime/utilities/sha256.h"

namespace valdrin::files {
namespace {

// Changes this recent may share their times with the next write.
constexpr time_t kSettledSeconds = 2;

struct FileKey {
  dev_t device;
  ino_t inode;
  off_t size;
  time_t modifiedSeconds;
  long modifiedNanoseconds;
  time_t changedSeconds;
  long changedNanoseconds;

  // The tuple of references makes the order lexicographic over all seven fields. A field left out
  // here would let two states of a file share one digest.
  auto tied() const {
    return std::tie(device, inode, size, modifiedSeconds, modifiedNanoseconds, changedSeconds, changedNanoseconds);
  }
  bool operator<(const FileKey& other) const { return tied() < other.tied(); }
};

FileKey keyOf(const struct stat& opened) {
  return {opened.st_dev,          opened.st_ino,           opened.st_size,          opened.st_mtim.tv_sec,
          opened.st_mtim.tv_nsec, opened.st_ctim.tv_sec,   opened.st_ctim.tv_nsec};
}

struct DigestTable {
  std::mutex lock;
  std::map<FileKey, vorne::Data> digests;
};

DigestTable& table() {
  static DigestTable* const digests = new DigestTable;  // used until the process ends
  return *digests;
}

// Whole seconds are compared strictly: with now at 100, a change at 97 is settled and one at 98 is
// not. A time in the future is never settled.
bool settled(const struct stat& opened) {
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
  return opened.st_ctim.tv_sec + kSettledSeconds < now.tv_sec && opened.st_mtim.tv_sec + kSettledSeconds < now.tv_sec;
}

}  // namespace

std::optional<vorne::Data> sha256OfOpenFile(int fd, const struct stat& opened, std::size_t limit,
                                            vorne::Data* firstBlock) {
  if (firstBlock) firstBlock->clear();
  const bool keep = settled(opened);
  if (keep) {
    auto& digests = table();
    std::lock_guard guard(digests.lock);
    if (const auto found = digests.digests.find(keyOf(opened)); found != digests.digests.end()) {
      // A stored digest may come from a call with a larger limit, so this caller's own limit is
      // checked again.
      if (static_cast<std::uint64_t>(opened.st_size) > limit) return std::nullopt;
      return found->second;
    }
  }
  VDSHA256Stream digest;
  thread_local std::uint8_t buffer[kDigestReadBytes];
  std::size_t total = 0;
  for (;;) {
    const auto got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw VDPlatformFileError(errno, "Reading the file");
    }
    if (got == 0) break;
    if (firstBlock && total == 0) firstBlock->assign(buffer, buffer + got);
    total += static_cast<std::size_t>(got);
    if (total > limit) return std::nullopt;
    digest.update(buffer, static_cast<std::size_t>(got));
  }
  auto result = digest.finish();
  // Only a whole file read as it was opened is known by its key.
  if (keep && total == static_cast<std::size_t>(opened.st_size)) {
    auto& digests = table();
    std::lock_guard guard(digests.lock);
    if (digests.digests.size() >= kDigestTableEntries) digests.digests.clear();
    digests.digests.emplace(keyOf(opened), result);
  }
  return result;
}

void forgetFileDigests() {
  auto& digests = table();
  std::lock_guard guard(digests.lock);
  digests.digests.clear();
}

}  // namespace valdrin::files
