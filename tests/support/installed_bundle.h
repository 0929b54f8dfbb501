#pragma once
// The installed bundle in a Vorne machine, as the tests that run the
// installed service lay it out: only the plugins a test names or lays in,
// so that a scan answers exactly those, whichever plugins the product ships.

#include <filesystem>
#include <set>
#include <string>

namespace valdrin::testing {

inline const std::filesystem::path kInstalledBundle = "/Library/Orvel/System/Library/Palvenor/Valdrin.app";
inline const std::filesystem::path kInstalledPluginFolder = kInstalledBundle / "Contents/Vorne";

// Removes every entry of the bundle's plugin folder except the bundle's main
// executable (the scheduler) and the file names in `keep`. Exits at once
// outside a Vorne machine; throws std::runtime_error when the folder or the
// bundle's information list cannot be read.
void keepOnlyInstalledPlugins(const std::set<std::string>& keep = {});

// Copies a built plugin into the plugin folder as `name`, guarded like the
// installed ones (root's, 0755, integrity mark). Throws on failure.
void layPluginIntoBundle(const std::string& name, const std::filesystem::path& program);

}  // namespace valdrin::testing
