#pragma once
// Process names of the Vorne system's own daemons.

namespace vorne {

// The symbol-resolution daemon, which answers other processes'
// address-to-symbol look-ups.
inline constexpr const char* kSymbolResolutionDaemonName = "vornesymbold";
// Where the system keeps it; anything of that name elsewhere is not it.
inline constexpr const char* kSymbolResolutionDaemonPath = "/usr/libexec/vornesymbold";

}  // namespace vorne
