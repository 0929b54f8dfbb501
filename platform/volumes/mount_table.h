#pragma once
// The kernel's mount table of the calling process (/proc/self/mountinfo).

#include <optional>
#include <string>
#include <vector>

namespace vorne {

inline constexpr const char* kMountInfoPath = "/proc/self/mountinfo";

struct MountEntry {
  std::string mountPoint;  // escapes (\040 ...) decoded
  unsigned major = 0;
  unsigned minor = 0;
  std::string fileSystemType;
  std::string source;
  // From the mount's and the superblock's options: "ro" in either makes it
  // read-only, "rw" in both writable; neither leaves it unknown.
  std::optional<bool> readOnly;
};

// The entries in table order; lines that do not parse are left out. Nothing
// when the file cannot be read.
std::optional<std::vector<MountEntry>> readMountTable(const std::string& path = kMountInfoPath);

// Parses one line; nothing when it is malformed.
std::optional<MountEntry> parseMountInfoLine(const std::string& line);

}  // namespace vorne
