#pragma once
// Hollarn's memory scan: the code regions of every running process that is
// neither a platform binary nor notarised, read and matched against the
// family's rule. A process is reported once, however many of its regions
// match.

#include <cstddef>
#include <cstdint>
#include <functional>

#include "framework/runtime/collator/status_collator.h"
#include "framework/runtime/hub/api_helpers_protocol.h"
#include "framework/runtime/logger/logger.h"

namespace valdrin {

// yara.h is kept out of this header: its macros clash with other headers.
class YaraMatcherProtocol;

namespace hollarn {

// Regions whose type begins with this hold code.
inline constexpr const char* kCodeRegionTypePrefix = "__TEXT";
// Only the start of a long region is read.
inline constexpr std::uint64_t kRegionReadLimit = 800000;
// Handed to the region listing unchanged.
inline constexpr unsigned kRegionListOptions = 256;
// Any user's process is scanned by root, and a process can map code regions
// by the ten thousand: these bound what one scan reads, so no process can
// stall it. Reaching either is logged.
inline constexpr std::size_t kRegionsReadPerProcess = 256;
inline constexpr std::uint64_t kBytesReadPerScan = 256ULL * 1024 * 1024;

struct ScanBounds {
  std::size_t regionsPerProcess = kRegionsReadPerProcess;
  std::uint64_t bytesPerScan = kBytesReadPerScan;
};

// Gives the compiled rule; called at the first region that is read, so no
// rule is compiled when nothing is scanned.
using MatcherSource = std::function<YaraMatcherProtocol&()>;

// Reads processes, regions and events through `hub`; each matching process
// gets one process event and one ThreatDetected in `reports`. Every failure
// is logged or passed over; none is reported. Reads stop at `bounds`.
void scanProcessMemory(VDAPIHelpersProtocol& hub, const MatcherSource& matcher, VDPluginStatusCollator& reports,
                       VDLogger& logger, const ScanBounds& bounds = {});

}  // namespace hollarn
}  // namespace valdrin
