#pragma once
// Writing a system file the malware changed back whole. The new content goes
// to a fresh file beside the old one, is synced and then renamed over it, so
// the file is either all old or all new, never half written.

#include <sys/types.h>

#include <string>
#include <string_view>

namespace valdrin::engine {

// Replaces the file at the absolute `path` with `bytes`: a new regular file
// of mode `mode`, owned by this process. The folder is opened as the file
// removal opens it (no link that anyone but root could have made is
// followed), and whatever is at the name (a link, a FIFO, a file of any
// owner) is replaced by the rename, never followed or opened. A folder at the
// name is not replaced (EISDIR). Answers 0 or the errno of the step that
// failed; on failure the old file is as it was and no temporary is left.
int replaceFileAtomically(const std::string& path, std::string_view bytes, mode_t mode);

}  // namespace valdrin::engine
