#pragma once
// Whether the working folder a job's property list names may be deleted as
// root. The job is malware's own: its folder is whatever text it wrote, and
// a job that names "/", "/Users" or a home would have the whole folder
// erased. A folder is deleted only when it is plainly the family's own: an
// absolute path of plain names, reached without a symbolic link, that holds
// the job's executable or its companion folder, and is none of the folders
// a machine cannot lose (the root, a top-level folder, a home, a standard
// library or applications folder).

#include <optional>
#include <string>
#include <vector>

namespace valdrin {

// Why the folder at `path` must stay, or none when it may be deleted.
// `belongings` are the paths of what the folder should hold (the job's
// executable, which may already be deleted, and its companion folder); one
// of them must lie below it.
std::optional<std::string> workingDirectoryRefusal(const std::string& path, const std::vector<std::string>& belongings);

}  // namespace valdrin
