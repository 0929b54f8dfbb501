#pragma once
// The platform's configuration-string query for the names Linux lacks: the
// per-user cache folder. Other names are answered by the C library's
// confstr().

#include <cstddef>

namespace vorne {

// The cache folder of the user the process runs as (effective user id):
// "/var/folders/<uid>/C/". The folder is only named, not made.
inline constexpr int kConfstrUserCacheDirectory = 65538;

// confstr() as POSIX has it: the length the whole answer needs, its
// terminating zero included; as much of it as fits into `buffer` (always
// zero-terminated when `length` > 0); 0 with errno EINVAL for an unknown
// name.
std::size_t confstr(int name, char* buffer, std::size_t length);

}  // namespace vorne
