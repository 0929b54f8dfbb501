#pragma once
// The Vorne kernel's argument block (KERN_PROCARGS2) built from what Linux
// keeps for a process: its command line, its initial environment and its
// executable's path.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vorne {

// argc (32-bit, host order) | executable path NUL | NUL padding to a multiple
// of 8 bytes | each argument NUL | each environment entry NUL | NUL.
// cmdline and environ are Linux's NUL-separated lists; a last entry without
// its NUL (a process that rewrote its command line) still counts as one.
std::string buildArgumentBlock(std::string_view executablePath, std::string_view cmdline,
                               std::string_view environ);

// The number of entries in a NUL-separated list as buildArgumentBlock counts them.
std::uint32_t countEntries(std::string_view list);

}  // namespace vorne
