/*
 * Holds the byte patterns two detectors search for in program files, with the helpers both use to
 * choose jobs. A detector asks a job query for plists carrying the shared keys, reduces each to
 * its sole argument and then searches that file for its own pattern list. The lists overlap, so
 * changing a shared pattern changes both detections.
 */
#include "engine/families/JQD15FamilyC/jqd15_signatures.h"

namespace valdrin::engine {
namespace {

using FileSystemUtils::PatternList;

// Short texts of the program framed by NUL bytes.
const vorne::Data kC1 = {0x00, 0x2F, 0x00, 0x25, 0x6C, 0x64, 0x00, 0x00, 0x00,
                         0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
const vorne::Data kC2 = {0x00, 0x72, 0x62, 0x00, 0x00, 0x20, 0x26, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
const vorne::Data kC3 = {0x00, 0x25, 0x64, 0x00, 0x20, 0x32, 0x3E, 0x26,
                         0x31, 0x00, 0x72, 0x00, 0x0D, 0x0A, 0x00, 0x00};
const vorne::Data kC4 = {0x00, 0x25, 0x30, 0x32, 0x78, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
const vorne::Data kC5 = {0x00, 0x3D, 0x00, 0x3B, 0x00, 0x00, 0x00};

// Two reorderings of the Base64 alphabet (the first written twice), only
// searched for, never decoded with.
constexpr const char* kD1 =
    "IJKLMNOPABCDEFGHQRSTUVWXghijklmnYZabcdefopqrstuv456789+/wxyz0123"
    "IJKLMNOPABCDEFGHQRSTUVWXghijklmnYZabcdefopqrstuv456789+/wxyz0123";
// Unlike the pattern above, one pass through these 64 characters is enough to match.
constexpr const char* kD2 = "IJKLMNOPghijklmnABCDEFGHQRSTUVWX456789+/opqrstuvYZabcdefwxyz0123";
// Opaque byte signatures.
const vorne::Data kD5 = {0x8B, 0xB2, 0xC4, 0x67, 0x56, 0x5C, 0x63, 0x42, 0x8E, 0xF0, 0xCF,
                         0xC5, 0xF4, 0x8D, 0x87, 0xAE, 0x58, 0x0C, 0x5B, 0xA4, 0x14};
const vorne::Data kD6 = {0xD2, 0x5A, 0xC9, 0x65, 0xFE, 0xD7, 0x69, 0xC7, 0xA7, 0x3B, 0xF9,
                         0x5E, 0x6A, 0x35, 0x9B, 0x20, 0x20, 0x65, 0x77, 0xE5, 0x14};

}  // namespace

// The list is built on the first call and shared by every later one, so callers may keep the
// reference.
const PatternList& jqd15FamilyCSignatures() {
  static const PatternList signatures = {kC1, kC2, kC3, kC4, kC5};
  return signatures;
}

const PatternList& jqd15FamilyDSignatures() {
  // The wrapping in std::string makes these two text patterns rather than byte lists. kC3 and kC2
  // also serve the other list.
  static const PatternList signatures = {std::string(kD1), std::string(kD2), kC3, kC2, kD5, kD6};
  return signatures;
}

std::string signatureBytes(const FileSystemUtils::Pattern& signature) {
  if (const auto* text = signature.asString()) return *text;
  // Built from the iterator range, so the NUL bytes inside a signature do not cut it short.
  if (const auto* data = signature.asData()) return std::string(data->begin(), data->end());
  return {};
}

std::optional<std::string> soleProgramArgument(const Plist& job) {
  try {
    auto arguments = job.programArguments();
    // Two arguments fail as surely as none: a program started with an option gives nothing.
    if (arguments.size() == 1) return std::move(arguments.front());
  } catch (...) {
    // Arguments that cannot be read rule the job out, silently.
  }
  return std::nullopt;
}

JobPlistQuery cachedJobPlists() {
  return [](const std::vector<std::string>& keys) { return PlistStore::plists({}, keys); };
}

std::vector<std::string> jqd15JobKeys() { return {kJQD15JobKeys.begin(), kJQD15JobKeys.end()}; }

}  // namespace valdrin::engine
