#pragma once
// "UVQ.JQDU112.A": a program started by a Servio job that carries a
// configuration block appended after its code, found through a six-byte
// trailer at the very end of the file. The secondary check walks the run's
// job property lists and hands back, per infected program, its removal (which
// fingerprints the block first) and the job's removal.

#include <cstdint>

#include "engine/core/family/malware_family.h"
#include "platform/values/value.h"

namespace valdrin::engine {

class JQDU112FamilyA : public FileAndAgentFamily {
 public:
  explicit JQDU112FamilyA(bool isRoot);

  // Per job whose program carries a block, in the store's order: the
  // program's removal, then the one agent removal that holds every such
  // job's plist. The program and the plist are reported ("detection") before
  // anything is returned, so the reports describe them as found.
  RemediationList secondaryCheck() override;

  // The block at the end of the program at `path` (taken as given, "~" not
  // expanded). An empty buffer when the file cannot be opened; otherwise
  // JQDU112FamilyADetectionError for a file that is not a regular file (a
  // FIFO or socket is never waited on) or cannot be read, is no 64-bit
  // program, has a size outside the window, or a trailer that does not hold.
  // At most 4,105 bytes of the file are read.
  static vorne::Data readEmbeddedConfig(const std::string& path);
  // Whether readEmbeddedConfig answers at least one byte without an error.
  static bool hasEmbeddedConfig(const std::string& path);

  // The layout's constants.
  static constexpr std::uint32_t kMachOMagic64 = 0xFEEDFACF;
  static constexpr std::uint32_t kTrailerMarker = 0xDDCCBBAA;
  static constexpr std::uint64_t kSmallestSizeRefused = 51200;   // sizes up to this one are refused
  static constexpr std::uint64_t kLargestSizeRefused = 10485760;  // and from this one on
  static constexpr std::uint16_t kLongestBlock = 4095;
};

}  // namespace valdrin::engine
