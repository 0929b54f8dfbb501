#pragma once
// What Gorvash removes: the family's jobs, found by their property lists,
// executable paths and executable content, and the large shell scripts it
// leaves directly in the system's temporary folder.

#include <cstdint>
#include <memory>
#include <vector>

#include "dsl/builders/builders.h"
#include "framework/runtime/collator/status_collator.h"

namespace valdrin {

class VDPluginFileProtocol;

inline constexpr const char* kGorvashScriptFolder = "/private/var/tmp";
inline constexpr const char* kGorvashScriptSuffix = ".sh";
// A script is a candidate from this many bytes on.
inline constexpr std::int64_t kGorvashMinimumScriptSize = 100000;

// The folder's immediate children whose path ends with ".sh" (compared
// exactly) and that are files of at least the minimum size, in listing
// order. A child that is no file, or whose size cannot be read, is skipped;
// a folder that cannot be listed is one failure ("Failed to get temp path:
// ...") and gives none.
std::vector<std::shared_ptr<VDPluginFileProtocol>> gorvashCandidateScripts(VDPluginStatusCollator& statusReports);

// The four job declarations, then one file declaration per script whose
// content rule B must match; each script is deleted only if it is still the
// file that was checked.
dsl::Remediations gorvashDeclarations(const std::vector<std::shared_ptr<VDPluginFileProtocol>>& scripts);

}  // namespace valdrin
