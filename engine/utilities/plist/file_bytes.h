#pragma once
// Inside the plist libraries: opening a file to read it whole with
// vorne::readRegularFile, so that what is measured (through the same
// descriptor) is what is read.

#include <string>

#include "platform/posix/unique_fd.h"

namespace valdrin::engine::internal {

// The file at `path` opened for reading (a link is followed, as the platform's
// file reads do) without waiting on a FIFO; invalid when it cannot be opened.
vorne::UniqueFd openForReading(const std::string& path);

}  // namespace valdrin::engine::internal
