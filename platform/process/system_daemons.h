#pragma once
// Process names of the Vorne system's own daemons.

namespace vorne {

// The symbol-resolution daemon, which answers other processes'
// address-to-symbol look-ups.
inline constexpr const char* kSymbolResolutionDaemonName = "vornesymbold";

}  // namespace vorne
