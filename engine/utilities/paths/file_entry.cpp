/*
 * Funnels the shorter FileEntry constructors into the one with three arguments, and holds the
 * shared text that stands for no key file.
 */
#include "engine/utilities/paths/file_entry.h"

#include "engine/core/logging/engine_log.h"

namespace valdrin::engine {

const std::string& keyFileNotFound() {
  // Built on the first call, so the reference stays valid and can be used even while other statics
  // are being initialized.
  static const std::string text;
  return text;
}

FileEntry::FileEntry(std::string filePath, std::string permissionString, bool isRootFile)
    : filePath_(std::move(filePath)), permissionString_(std::move(permissionString)), isRootFile_(isRootFile) {}

FileEntry::FileEntry(std::string filePath) : FileEntry(std::move(filePath), defaultPermissionString(), false) {}

FileEntry::FileEntry(std::string filePath, bool isRootFile)
    : FileEntry(std::move(filePath), defaultPermissionString(), isRootFile) {}

FileEntry::FileEntry(std::string filePath, std::string permissionString)
    : FileEntry(std::move(filePath), std::move(permissionString), false) {}

}  // namespace valdrin::engine
