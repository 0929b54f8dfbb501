#pragma once
// Regular-file entries, and overlays whose content lives in memory.

#include <cstddef>
#include <optional>

#include "framework/files/path/plugin_path.h"

namespace valdrin {

// getContent() reads at most this many bytes; a larger file is an error
// (VDPluginFileError APIError). getSHA256() streams and has no limit.
inline constexpr std::size_t kMaximumContentSize = 256 * 1024 * 1024;

class VDPluginFile : public VDPluginPath, public virtual VDPluginFileProtocol {
 public:
  explicit VDPluginFile(const std::string& path);
  explicit VDPluginFile(vorne::FileURL url);

  std::string description() const { return pathDescription(); }

  VDLogger& fileLogger() { return fileLogger_; }

  std::shared_ptr<VDPluginFileProtocol> asFile() override;

  // Throws notAFile "<path> is not a file" unless getType() is file.
  virtual void checkIsFile();
  std::int64_t getSize() override;
  // The whole content, read from the item as it is now (a link to a
  // regular file is read through); an empty file gives empty data.
  vorne::Data getContent() override;
  // The SHA-256 of what getContent() gives: a plain file entry hashes the
  // file while reading it, with no size bound; a subclass (an overlay, or
  // any that overrides getContent()) hashes its content.
  vorne::Data getSHA256() override;
  std::string getMagic() override;
  std::string getMimeType() override;
  bool matchesMagic(const std::string& predicate) override;

 private:
  VDLogger fileLogger_;
};

// A file entry whose content and SHA-256 come from a buffer; everything else
// (existence, type, size, dates, file type) from the item on disk.
class VDPluginOverlayFile : public VDPluginFile {
 public:
  explicit VDPluginOverlayFile(const std::string& path);
  VDPluginOverlayFile(vorne::FileURL url, std::optional<vorne::Data> content);

  std::optional<vorne::Data> content;

  std::shared_ptr<VDPluginFileProtocol> asFile() override;
  vorne::Data getContent() override;
};

}  // namespace valdrin
