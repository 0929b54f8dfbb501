#pragma once
// The bytes that content conditions examine, read safely from files that
// malware may control.
//
// A file entry of the file API's own plain kind is opened here, at its path,
// without following a link at the last component (O_NOFOLLOW: a link swapped
// in after the entry was found to be a regular file is not followed), without
// waiting (O_NONBLOCK), and read only when the opened item is a regular file
// whose size is within the bound. A job's program given as a link
// (LinkedExecutable) is read from the target it holds open. Any other file
// entry (an overlay whose content lives in memory, another implementation)
// gives its getContent(), which the file API bounds itself.

#include <cstddef>
#include <optional>

#include "framework/files/path/plugin_file.h"
#include "platform/values/value.h"

namespace valdrin {
class VDPluginFileProtocol;
class YaraMatcherProtocol;
class YaraScanResultProtocol;
}  // namespace valdrin

namespace valdrin::dsl {

// The most any condition reads of one file: the file API's own bound.
inline constexpr std::size_t kMaximumConditionReadSize = kMaximumContentSize;

// The whole content, or nothing when it cannot be read safely or is larger
// than `limit` bytes.
std::optional<vorne::Data> readWholeFile(VDPluginFileProtocol& file, std::size_t limit = kMaximumConditionReadSize);

// At most the first `limit` bytes; nothing when the file cannot be read safely.
std::optional<vorne::Data> readFilePrefix(VDPluginFileProtocol& file, std::size_t limit);

// The SHA-256 of the content; a plain file is streamed (no buffer) up to the
// bound, beyond which there is no digest.
std::optional<vorne::Data> sha256OfFile(VDPluginFileProtocol& file, std::size_t limit = kMaximumConditionReadSize);

// A YARA scan of the bytes above. Throws what the matcher throws, and
// VDPluginFileError when the file cannot be read safely.
std::shared_ptr<YaraScanResultProtocol> scanFileContent(YaraMatcherProtocol& matcher, VDPluginFileProtocol& file);

}  // namespace valdrin::dsl
