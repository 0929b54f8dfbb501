#pragma once
// The file API's entries that process and socket objects hand out.
//
// The file API sits above the process API (it asks which processes hold a
// path open, and kills them), so the process API cannot link it. The file
// API installs its constructors here once, when the framework starts; the
// process API makes every entry through them, with the plain initializers
// (no test of what lies at the path) except where it asks for an existing
// file.

#include <cstdint>
#include <memory>
#include <string>

namespace valdrin {

class VDPluginPathProtocol;
class VDPluginFileProtocol;
class VDPluginDirectoryProtocol;
class VDFileDescriptorProtocol;

class VDProcessFileEntries {
 public:
  virtual ~VDProcessFileEntries() = default;

  // A plain path entry (VDPluginPath) for the path.
  virtual std::shared_ptr<VDPluginPathProtocol> path(const std::string& path) = 0;
  // A file entry (VDPluginFile) for the path, whatever lies there.
  virtual std::shared_ptr<VDPluginFileProtocol> file(const std::string& path) = 0;
  // A directory entry (VDPluginDirectory) for the path, whatever lies there.
  virtual std::shared_ptr<VDPluginDirectoryProtocol> directory(const std::string& path) = 0;
  // A descriptor number that is not owned (VDFileDescriptor).
  virtual std::shared_ptr<VDFileDescriptorProtocol> fileDescriptor(std::int32_t fd) = 0;
  // The entry the path factory makes for the path's file URL, as a file;
  // throws the file API's error when the path is no regular file.
  virtual std::shared_ptr<VDPluginFileProtocol> existingFile(const std::string& path) = 0;

  // The file entry's path text and its description ("Path[...]").
  virtual std::string pathOf(const VDPluginFileProtocol& file) = 0;
  virtual std::string describe(const VDPluginFileProtocol& file) = 0;
};

// Replaces the process-wide constructors (null removes them).
void installProcessFileEntries(std::shared_ptr<VDProcessFileEntries> entries);

// The installed constructors; throws VDProcessError InternalError when the
// file API has installed none.
std::shared_ptr<VDProcessFileEntries> processFileEntries();

}  // namespace valdrin
