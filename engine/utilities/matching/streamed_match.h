#pragma once
// Marker search in files too large to read whole for one question: the file
// is read in pieces and the search ends as soon as every marker was seen.

#include <cstdint>
#include <string>

#include "engine/utilities/matching/byte_patterns.h"

namespace valdrin::engine {

// Whether every pattern (a text as its UTF-8 bytes, or bytes) occurs in the
// regular file at `path` (a link followed, a FIFO never waited on) whose size
// is below `maxFileSize`. Reads no further than needed: nothing when the size
// is too large or a pattern is empty or of another kind, and not past the
// piece in which the last pattern was found. A failed read logs "Error
// reading data of file <name>" and answers false.
bool fileContainsAllStreamed(const std::string& path, const FileSystemUtils::PatternList& patterns,
                             std::uint64_t maxFileSize);

}  // namespace valdrin::engine
