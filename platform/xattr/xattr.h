#pragma once
// Extended attributes with the Vorne calling convention on Linux.
//
// Vorne attribute names have no namespace ("com.orvel.quarantine"); Linux
// needs one. A name that does not begin with one of Linux's namespaces
// ("user.", "trusted.", "security.", "system.") is stored under "user."
// ("com.orvel.quarantine" is "user.com.orvel.quarantine"); a name that does
// keeps it, so root-only "trusted." attributes stay reachable.
//
// A missing attribute fails with ENOATTR, which on Linux is ENODATA.

#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vorne::xattr {

// The Vorne option that reads or writes a symbolic link itself.
inline constexpr int kNoFollow = 0x0001;
// Vorne's "no such attribute" error number.
inline constexpr int kENOATTR = ENODATA;

// The Linux name of a Vorne attribute name (see above).
std::string linuxAttributeName(std::string_view name);

// Like the platform calls: the size of the value (value null or size 0 asks
// for the size only), or -1 with errno. `position` must be 0 (there are no
// resource forks here); anything else fails with EINVAL.
ssize_t getxattr(const std::string& path, std::string_view name, void* value, std::size_t size,
                 std::uint32_t position, int options);
ssize_t fgetxattr(int fd, std::string_view name, void* value, std::size_t size);

// 0, or -1 with errno.
int setxattr(const std::string& path, std::string_view name, const void* value, std::size_t size,
             std::uint32_t position, int options);
int fsetxattr(int fd, std::string_view name, const void* value, std::size_t size);
int removexattr(const std::string& path, std::string_view name, int options);

}  // namespace vorne::xattr
