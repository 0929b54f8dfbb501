#pragma once
// The engine's question whether a file is of a kind of content, by the
// machine's type identifiers and their declared hierarchy.

#include <string>

namespace valdrin::engine::FileSystemUtils {

// Whether the item at the tilde-expanded path (itself, a link not followed)
// has a type that is, or conforms through its parents to, `typeIdentifier`:
// an ELF program conforms to "public.executable", a ".sh" file to
// "public.text". A missing path logs one line and gives false.
bool fileConformsToUTI(const std::string& path, const std::string& typeIdentifier);

}  // namespace valdrin::engine::FileSystemUtils
