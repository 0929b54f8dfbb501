#pragma once
// The process-introspection service's region records, read from
// /proc/<pid>/maps, and the region types it gives Linux mappings.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorne::memory {

// Protection bits as the kernel's VM protection numbers them.
inline constexpr std::uint32_t kProtectionRead = 1;
inline constexpr std::uint32_t kProtectionWrite = 2;
inline constexpr std::uint32_t kProtectionExecute = 4;

// Region types given to Linux mappings, in the order they are decided:
inline constexpr const char* kTypeText = "__TEXT";             // any executable mapping
inline constexpr const char* kTypeHeap = "MALLOC";             // [heap]
inline constexpr const char* kTypeStack = "Stack";             // [stack]
inline constexpr const char* kTypeData = "__DATA";             // a file's writable mapping
inline constexpr const char* kTypeDataConst = "__DATA_CONST";  // a file's other mappings
inline constexpr const char* kTypeAnonymous = "VM_ALLOCATE";   // memory of no file
// Other kernel mappings ([vvar], [anon:...], anon_inode:...) have no type.

struct RegionRecord {
  std::uint64_t start = 0;
  std::uint64_t length = 0;
  std::uint32_t protection = 0;
  std::uint64_t offset = 0;  // into the backing file
  std::optional<std::string> type;
  // Only a real file's path: "[heap]", "[vdso]" and the like are none.
  std::optional<std::string> path;

  friend bool operator==(const RegionRecord&, const RegionRecord&) = default;
};

// One line of a maps file; nullopt for a line that is not a mapping.
std::optional<RegionRecord> parseMapsLine(std::string_view line);

// Every region of the process, in address order, read through `task` (see
// task.h); nullopt when the list cannot be read or the process has gone.
// `options` is accepted for the callers' sake: no option changes the listing.
std::optional<std::vector<RegionRecord>> regionRecords(pid_t pid, int task, unsigned options);

}  // namespace vorne::memory
