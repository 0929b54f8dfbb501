#pragma once
// One path a malware family knows, with the permission text it records for it
// and the pass it belongs to.

#include <string>
#include <utility>

namespace valdrin::engine {

// "": what findKeyFile answers when nothing qualifies; callers compare against it.
const std::string& keyFileNotFound();

class FileEntry {
 public:
  FileEntry(std::string filePath, std::string permissionString, bool isRootFile);
  // The permission text defaults to defaultPermissionString() ("undefined"),
  // the pass to the user's.
  explicit FileEntry(std::string filePath);
  FileEntry(std::string filePath, bool isRootFile);
  FileEntry(std::string filePath, std::string permissionString);
  // A literal permission text must not turn into the Bool of the overload above.
  FileEntry(std::string filePath, const char* permissionString)
      : FileEntry(std::move(filePath), std::string(permissionString)) {}
  virtual ~FileEntry() = default;

  // The path as the family writes it; may begin with "~".
  virtual const std::string& filePath() const { return filePath_; }
  virtual void setFilePath(std::string filePath) { filePath_ = std::move(filePath); }
  // A mode text such as "-rwxr-xr-x", or defaultPermissionString().
  virtual const std::string& permissionString() const { return permissionString_; }
  virtual void setPermissionString(std::string text) { permissionString_ = std::move(text); }
  // True for the pass that runs as root, false for the logged-in user's.
  virtual bool isRootFile() const { return isRootFile_; }
  virtual void setIsRootFile(bool isRootFile) { isRootFile_ = isRootFile; }

 private:
  std::string filePath_;
  std::string permissionString_;
  bool isRootFile_;
};

}  // namespace valdrin::engine
