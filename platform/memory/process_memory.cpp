/*
 * Copies bytes out of another process with process_vm_readv and, on top of that, finds which of
 * its mapped files are ELF images. binaryImages takes the region records, then calls readMemory
 * for the first bytes of each candidate mapping. Both work by pid, so the task is what ties the
 * result to one process.
 */
#include "platform/memory/process_memory.h"

#include <sys/uio.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <set>
#include <string>

#include "platform/memory/region_records.h"
#include "platform/memory/task.h"

namespace vorne::memory {

std::optional<Data> readMemory(pid_t pid, int task, std::uint64_t address, std::uint64_t size) {
  Data data;
  try {
    data.resize(size);
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  } catch (const std::length_error&) {
    return std::nullopt;
  }
  std::uint64_t done = 0;
  // One call moves at most about 2 GiB; a short read means a fault, which
  // the next call then reports.
  while (done < size) {
    iovec local{data.data() + done, static_cast<std::size_t>(size - done)};
    iovec remote{reinterpret_cast<void*>(static_cast<std::uintptr_t>(address + done)), local.iov_len};
    const ssize_t got = ::process_vm_readv(pid, &local, 1, &remote, 1, 0);
    // Zero must end the loop too: it adds nothing to `done`, so going on would repeat the same
    // call forever.
    if (got <= 0) return std::nullopt;
    done += static_cast<std::uint64_t>(got);
  }
  // The read went by pid: it was this task's process only if that still lives.
  if (!taskIsAlive(task)) return std::nullopt;
  return data;
}

std::optional<Array> binaryImages(pid_t pid, int task) {
  const auto records = regionRecords(pid, task, 0);
  if (!records) return std::nullopt;
  static constexpr unsigned char kElfMagic[] = {0x7f, 'E', 'L', 'F'};
  Array images;
  std::set<std::string> seen;
  for (const auto& record : *records) {
    if (!record.path || record.offset != 0 || !(record.protection & kProtectionRead)) continue;
    // Only accepted paths enter `seen`, so a file whose first candidate fails the check can still
    // be listed through a later mapping.
    if (record.length < sizeof kElfMagic || seen.count(*record.path)) continue;
    const auto head = readMemory(pid, task, record.start, sizeof kElfMagic);
    if (!head || std::memcmp(head->data(), kElfMagic, sizeof kElfMagic) != 0) continue;
    seen.insert(*record.path);
    // A record's path begins with '/', so a slash is found: "/usr/bin/cat" has its last at 8, and
    // substr(9) gives "cat".
    const auto slash = record.path->rfind('/');
    images.push_back(Dictionary{{"DisplayName", record.path->substr(slash + 1)},
                                {"ExecutablePath", *record.path}});
  }
  return images;
}

}  // namespace vorne::memory
