#pragma once
// Cindrel's test infection, for Vorne machines only: a loaded job whose
// program carries the harmless test marker, files at the table's places
// (tilde paths in the planting user's home, the planting user's cache
// folder), configuration files in two homes, files with the family's names
// in several folders, and the look-alikes a scan must leave alone: a file
// with one of the names signed by the platform's maker and a folder with
// one of the names. Plant as root: the plugin runs as root, so its tilde
// paths and cache folder are root's.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace valdrin::testing {

// The text the rule of the table looks for.
inline constexpr const char* kCindrelTestMarker = "VALDRIN-TEST-MARKER-CINDREL-9d41c7";

struct CindrelInfection {
  std::string jobLabel;
  std::filesystem::path jobPlist;
  std::filesystem::path jobProgram;
  // Every planted file a scan removes (the job's plist and program included).
  std::vector<std::filesystem::path> removed;
  // Those of them that are configuration files (reported as found).
  std::vector<std::filesystem::path> configurationFiles;
  // The look-alikes a scan keeps.
  std::vector<std::filesystem::path> kept;
};

// Plants the infection; the platform-signed look-alike is signed with the
// maker's identity of the PKI folder (orvel-leaf.key, orvel-leaf.pem,
// orvel-chain.pem). Loads the job with /bin/servioctl. Throws
// std::runtime_error.
CindrelInfection plantCindrelInfection(const std::filesystem::path& pki);

// Appends a signature container whose slot lengths run past its end, so
// that its signing information cannot be read.
void appendUnreadableSignature(const std::filesystem::path& path);

// Writes a small harmless file, making its folders; owned by `uid`/`gid`.
void writeTestFile(const std::filesystem::path& path, const std::string& content, unsigned mode = 0644,
                   uid_t uid = 0, gid_t gid = 0);

}  // namespace valdrin::testing
