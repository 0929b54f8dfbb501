#pragma once
// The two names the Pennox remediation builds its paths from come from a
// preference file the malware wrote, and root deletes "/Library/" + the
// company name with everything in it. These checks decide whether the names
// may be used at all.

#include <string>
#include <string_view>
#include <vector>

namespace valdrin::engine::pennox {

// A name of ASCII letters, digits, ".", "_" and "-" that does not start with
// "." and is short enough to stay one file name inside every derived path.
bool isAcceptableName(std::string_view name);

// The folders a Vorne machine ships in /Library, and the one this product is
// installed in; none of them may ever be taken for the malware's company folder.
const std::vector<std::string>& shippedLibraryFolders();

// Whether "/Library/" + companyName may be deleted: an acceptable name, not
// one of the shipped folders (ASCII case ignored, as the system's own volumes
// ignore it), and not a symbolic link.
bool isRemovableCompanyFolder(std::string_view companyName);

}  // namespace valdrin::engine::pennox
