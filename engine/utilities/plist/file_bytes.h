#pragma once
// Inside the plist libraries: opening a file to read it whole with
// vorne::readRegularFile, so that what is measured (through the same
// descriptor) is what is read, and the dictionary its bytes hold.

#include <string>

#include "platform/posix/unique_fd.h"
#include "platform/values/value.h"

namespace valdrin::engine::internal {

// The file at `path` opened for reading (a link is followed, as the platform's
// file reads do) without waiting on a FIFO; invalid when it cannot be opened.
vorne::UniqueFd openForReading(const std::string& path);

// The dictionary at the top of the XML or binary property list in `bytes`;
// throws FSUtils badPlistFormat for anything else.
vorne::Dictionary plistDictionary(const std::string& bytes);

}  // namespace valdrin::engine::internal
