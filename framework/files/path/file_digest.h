#pragma once
// The SHA-256 of an open regular file, once per file per run: a plugin's
// conditions, removals and events often hash the same file several times.
//
// Digests are kept by the file's device, inode, size and modification and
// status-change times as the open descriptor's fstat gives them; a file
// written since has other times and is read again. A file changed in the last
// seconds is not kept: the kernel stamps times at a clock tick, so two writes
// within one tick could leave the same times behind (the "racy" file that
// version-control tools also read again). The table is bounded and starts
// over when full.

#include <sys/stat.h>

#include <cstddef>
#include <optional>

#include "platform/values/value.h"

namespace valdrin::files {

inline constexpr std::size_t kDigestTableEntries = 8192;
// The size of each read while hashing, and so of the first block.
inline constexpr std::size_t kDigestReadBytes = 1 << 16;

// The SHA-256 of the regular file open at `fd` (`opened` is its fstat), read
// from its current offset to its end in one reused buffer; a digest in the
// table is taken without reading. Nothing when the file holds more than
// `limit` bytes (it may have grown since the fstat). Throws
// VDPlatformFileError when a read fails. `firstBlock`, when given, receives
// the bytes of the first read (at most kDigestReadBytes), for a caller that also looks
// at the file's start; it is left empty when the table answered unread.
std::optional<vorne::Data> sha256OfOpenFile(int fd, const struct stat& opened, std::size_t limit,
                                            vorne::Data* firstBlock = nullptr);

// For tests: forgets every kept digest.
void forgetFileDigests();

}  // namespace valdrin::files
