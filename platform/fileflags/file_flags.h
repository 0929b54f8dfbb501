#pragma once
// The Vorne file flags that block deletion, on Linux inode flags:
//   UF_IMMUTABLE (user immutable, 0x2)      <-> FS_APPEND_FL (append only)
//   SF_IMMUTABLE (system immutable, 0x20000) <-> FS_IMMUTABLE_FL (immutable)
// Both Linux flags stop unlink and rename of the item; setting or clearing
// either needs CAP_LINUX_IMMUTABLE (root). Other Linux flags are never
// changed.
//
// Flags are read and written through a descriptor of the item itself, so a
// symbolic link is never followed: a caller opens the item with O_NOFOLLOW
// and checks what it opened. Only regular files and directories carry flags
// here; every other kind of item reads as having none.

#include <cstdint>

namespace vorne::fileflags {

inline constexpr std::uint32_t UF_IMMUTABLE = 0x00000002;
inline constexpr std::uint32_t SF_IMMUTABLE = 0x00020000;

// 0 and the Vorne flags of the open item, or -1 with errno.
int getFlags(int fd, std::uint32_t* flags);
// Sets the two Vorne flags of the open item to exactly `flags` (bits other
// than UF_IMMUTABLE and SF_IMMUTABLE are ignored); 0, or -1 with errno.
int setFlags(int fd, std::uint32_t flags);

// Opens `name` in the folder `dirfd` without following a link and without
// blocking (a FIFO), only when it is a regular file or a directory; -1 with
// errno otherwise (ELOOP for a link, EOPNOTSUPP for any other kind).
int openForFlags(int dirfd, const char* name);

}  // namespace vorne::fileflags
