/*
 * Supplies the process API with one stateless object that builds file API entries from path texts
 * and descriptor numbers. path(), file() and directory() construct the named kind directly, while
 * existingFile() goes through makeEntry().
 */
#include "framework/files/path/process_entries.h"

#include "framework/files/path/plugin_directory.h"
#include "framework/files/path/plugin_file.h"
#include "framework/system/process/file_entries.h"

namespace valdrin {
namespace {

class FileAPIProcessEntries : public VDProcessFileEntries {
 public:
  std::shared_ptr<VDPluginPathProtocol> path(const std::string& path) override {
    return std::make_shared<VDPluginPath>(path);
  }
  std::shared_ptr<VDPluginFileProtocol> file(const std::string& path) override {
    return std::make_shared<VDPluginFile>(path);
  }
  std::shared_ptr<VDPluginDirectoryProtocol> directory(const std::string& path) override {
    return std::make_shared<VDPluginDirectory>(path);
  }
  std::shared_ptr<VDFileDescriptorProtocol> fileDescriptor(std::int32_t fd) override {
    return std::make_shared<VDFileDescriptor>(fd);
  }
  // makeEntry() looks at the item now and picks the kind of entry, so asFile() answers for what
  // was found there; file() skips that look.
  std::shared_ptr<VDPluginFileProtocol> existingFile(const std::string& path) override {
    return VDPluginPath::makeEntry(fileURLForPath(path))->asFile();
  }
  std::string pathOf(const VDPluginFileProtocol& file) override { return file.getPath(); }
  std::string describe(const VDPluginFileProtocol& file) override {
    // The cast starts the lookup of description() in the base path protocol, past any declaration
    // of that name in the file protocol.
    return static_cast<const VDPluginPathProtocol&>(file).description();
  }
};

}  // namespace

void installFileAPIIntoProcessAPI() { installProcessFileEntries(std::make_shared<FileAPIProcessEntries>()); }

}  // namespace valdrin
