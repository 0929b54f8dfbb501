#pragma once
// Inside the reports library: the entries below a reported folder.

#include <memory>
#include <vector>

#include "engine/core/reports/file_info.h"
#include "platform/values/file_url.h"

namespace valdrin::engine::internal {

// Appends one entry for every regular file and folder below `folder`, at any
// depth, a folder before what it holds, names sorted. Reported folders lie
// where malware writes, so the walk goes through descriptors: each folder is
// opened relative to its parent without following a link, and each file is
// described and hashed through the descriptor it was examined by. Nothing
// happens when `folder` is no longer a real folder.
void appendFolderContents(const vorne::FileURL& folder, std::vector<std::shared_ptr<const ZNKFileInfo>>& files);

}  // namespace valdrin::engine::internal
