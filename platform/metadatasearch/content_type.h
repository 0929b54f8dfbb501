#pragma once
// The content types of items and how they conform to one another. The
// metadata search names items with contentTypeFor() (metadata_query.h); these
// add each type's parents and the type of a file as its content shows it.

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

namespace vorne::metadata {

// The type of the item at `path` itself (a link is not followed):
// contentTypeFor() of its name and mode, except that a regular file whose
// name gives it no type ("public.data") is "public.unix-executable" when it
// is an ELF file, or has an execute bit and starts with "#!". Empty when the
// item cannot be examined.
std::string contentTypeOfItem(const std::string& path);

// The same for an item already examined: its name, its mode and, for a
// regular file, a descriptor opened for reading (-1 when it could not be
// opened: the content then decides nothing).
std::string contentTypeOfItem(std::string_view name, mode_t mode, int readableFd);

// The types `type` directly conforms to; none for a type without parents or
// one not in the table.
const std::vector<std::string>& contentTypeParents(std::string_view type);

// Whether `type` is `parent` or conforms to it through its parents, at any depth.
bool contentTypeConformsTo(std::string_view type, std::string_view parent);

}  // namespace vorne::metadata
