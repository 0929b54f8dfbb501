#pragma once
// For tests: file entries that only remember what they were made for, so a
// test can read back the path or number behind each entry the process API
// hands out without the file API.

#include <sys/stat.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "framework/system/process/file_entries.h"

namespace valdrin::testing {

struct RecordedEntry {
  std::string kind;  // "path", "file", "directory", "descriptor"
  std::string path;  // the path, or the descriptor number
};

class RecordingFileEntries : public VDProcessFileEntries {
 public:
  // The record behind any entry this object made.
  template <typename Entry>
  static const RecordedEntry& recordOf(const std::shared_ptr<Entry>& entry) {
    if (!entry) throw std::logic_error("no entry");
    return *reinterpret_cast<const RecordedEntry*>(entry.get());
  }

  std::shared_ptr<VDPluginPathProtocol> path(const std::string& path) override { return make<VDPluginPathProtocol>("path", path); }
  std::shared_ptr<VDPluginFileProtocol> file(const std::string& path) override { return make<VDPluginFileProtocol>("file", path); }
  std::shared_ptr<VDPluginDirectoryProtocol> directory(const std::string& path) override {
    return make<VDPluginDirectoryProtocol>("directory", path);
  }
  std::shared_ptr<VDFileDescriptorProtocol> fileDescriptor(std::int32_t fd) override {
    return make<VDFileDescriptorProtocol>("descriptor", std::to_string(fd));
  }
  // Like the path factory's file test: only an existing regular file.
  std::shared_ptr<VDPluginFileProtocol> existingFile(const std::string& path) override {
    struct stat info {};
    if (path.empty() || ::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
      throw std::runtime_error(path + " is not a file");
    }
    return make<VDPluginFileProtocol>("file", path);
  }
  std::string pathOf(const VDPluginFileProtocol& file) override {
    return reinterpret_cast<const RecordedEntry&>(file).path;
  }
  std::string describe(const VDPluginFileProtocol& file) override { return "Path[" + pathOf(file) + "]"; }

 private:
  // The entry types stay opaque here: the pointer only carries the record
  // back to recordOf and pathOf, and is never used as an entry.
  template <typename Entry>
  static std::shared_ptr<Entry> make(const char* kind, const std::string& path) {
    auto record = std::make_shared<RecordedEntry>(RecordedEntry{kind, path});
    return std::shared_ptr<Entry>(record, reinterpret_cast<Entry*>(record.get()));
  }
};

}  // namespace valdrin::testing
