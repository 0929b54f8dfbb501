/*
 * Answers a type question in two lookups: the item's own type identifier is found first, then
 * tested against the requested one through the declared hierarchy.
 */
#include "engine/utilities/filetypes/file_type.h"

#include "engine/core/logging/engine_log.h"
#include "engine/utilities/paths/file_listing.h"
#include "engine/utilities/paths/path_text.h"
#include "platform/metadatasearch/content_type.h"

namespace valdrin::engine::FileSystemUtils {

bool fileConformsToUTI(const std::string& path, const std::string& typeIdentifier) {
  const std::string expanded = tildeExpanded(path);
  if (!fileExists(expanded)) {
    logError("Unable to check UTI as file does not exist.");
    return false;
  }
  const std::string type = vorne::metadata::contentTypeOfItem(expanded);
  // An empty type means none was found, which conforms to nothing.
  return !type.empty() && vorne::metadata::contentTypeConformsTo(type, typeIdentifier);
}

}  // namespace valdrin::engine::FileSystemUtils
