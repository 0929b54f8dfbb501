#pragma once
// Shared pieces of the YARA tests: a private temporary folder and a file
// entry that is nothing but a path.

#include <string>

#include "framework/files/path/plugin_file.h"
#include "framework/files/yara/yara_matcher.h"

namespace valdrin::testing {

class TemporaryFolder {
 public:
  TemporaryFolder();
  ~TemporaryFolder();
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;

  const std::string& path() const { return path_; }
  // Writes `bytes` to the file `name` in the folder and gives its path.
  std::string write(const std::string& name, const std::string& bytes) const;

 private:
  std::string path_;
};

// A file entry that answers any path text, even one no real entry can hold
// (the empty path).
class PathEntry : public VDPluginFile {
 public:
  explicit PathEntry(std::string path) : VDPluginFile(vorne::FileURL("/")), path_(std::move(path)) {}
  std::string getPath() const override { return path_; }

 private:
  std::string path_;
};

}  // namespace valdrin::testing
