#pragma once
// What the Haskeret families share: the adware's Servio jobs carry
// "-source" and "-guid" among their arguments, their loaders carry an
// encryption symbol and the system's script interpreter path, and their
// programs sit in folders the jobs name. Those folders come from job files
// that anyone may have written, so a walk of one is refused where it would
// cover the machine or a home, and cut short where it would never end.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/families/HaskeretFamilyA/job_query_family.h"
#include "engine/utilities/matching/byte_patterns.h"

namespace valdrin::engine {

namespace haskeret {

// The jobs of B, C and D: these arguments and keys.
const std::vector<std::string>& jobArguments();
const std::vector<std::string>& jobKeys();
// Both occur in every loader of the family.
const FileSystemUtils::PatternList& loaderMarkers();
// B and C examine a file only when it is smaller than this.
inline constexpr std::uint64_t kContentSizeLimit = 50000;

// The most entries a walk of a program's folder examines.
inline constexpr std::size_t kMostWalkedEntries = 10000;

// Whether the folder (tilde expanded, "." and ".." resolved) is one no
// walk may cover: "", a relative path, "/", a standard top folder of the
// machine or a home ("/Users/<name>", "/var/root").
bool isRefusedWalkFolder(const std::string& folder);

// The path with "." and ".." resolved by text alone, no link looked at.
std::string lexicallyStandardized(const std::string& path);

// The folder's recursive listing (links listed, never entered) for a walk
// over a job's program folder: nothing and one error record of the family
// for a refused folder; at most kMostWalkedEntries entries, with one error
// record when more were left out.
std::vector<std::string> walkProgramFolder(const std::string& family, const std::string& folder);

// The first file of the folder's walk (folders skipped) below the limit
// that holds every pattern, as the folder, "/" and the entry.
std::optional<std::string> findFileInProgramFolder(const std::string& family, const std::string& folder,
                                                   const FileSystemUtils::PatternList& patterns,
                                                   std::uint64_t maxFileSize);

// "-brand" at its first position followed by a usable name (not empty, no
// "/", neither "." nor ".."): the brand becomes that name; else it stays.
void takeBrand(const std::vector<std::string>& arguments, std::string& brand);

// B's and C's walk over their jobs, in order: the brand taken from every
// readable job, and each job of more than 4 arguments handed to `examine`
// with its arguments and the brand as it stands then.
void forEachBrandedJob(const PlistStore::Plists& jobs,
                       const std::function<void(const Plist& job, const std::vector<std::string>& arguments,
                                                const std::string& brand)>& examine);

// The brand's own support folder, "~/Library/Application Support/.X/X".
std::string brandFolder(const std::string& brand);
// The updater's folder of the run.
std::string updaterFolder(bool isRoot);

}  // namespace haskeret

}  // namespace valdrin::engine
