#pragma once
// Plugin priorities and run events: plain unsigned numbers on the wire and in
// plugin manifests; their text forms belong to the components that print them.

#include <cstdint>

namespace valdrin {

enum class VDPluginPriority : std::uint64_t { High = 0, Standard = 1, Low = 2, All = 3 };

enum class VDPluginRunEvent : std::uint64_t { Periodic = 0, Startup = 1, Login = 2, Install = 3 };

}  // namespace valdrin
